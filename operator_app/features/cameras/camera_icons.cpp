#include "features/cameras/camera_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace korvane::app {

void paintCamIcon(QPainter& p, const QRectF& box, CamIcon icon, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  p.scale(box.width() / 24.0, box.height() / 24.0);
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case CamIcon::camera:
    case CamIcon::cameraOff: {
      p.drawRoundedRect(QRectF(2, 6, 14, 12), 2, 2);
      QPainterPath lens;
      lens.moveTo(16, 10.5);
      lens.lineTo(22, 7);
      lens.lineTo(22, 17);
      lens.lineTo(16, 13.5);
      p.drawPath(lens);
      if (icon == CamIcon::cameraOff) p.drawLine(QPointF(2, 2), QPointF(22, 22));
      break;
    }
    case CamIcon::play: {
      QPainterPath t;
      t.moveTo(7, 4.5);
      t.lineTo(19, 12);
      t.lineTo(7, 19.5);
      t.closeSubpath();
      p.setBrush(colour);
      p.drawPath(t);
      break;
    }
    case CamIcon::stop:
      p.setBrush(colour);
      p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
      break;
    case CamIcon::refresh: {
      p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 290 * 16);
      QPainterPath a;
      a.moveTo(15, 3);
      a.lineTo(20, 5);
      a.lineTo(17.5, 9.5);
      p.drawPath(a);
      break;
    }
    case CamIcon::pin: {
      QPainterPath d;
      d.moveTo(12, 22);
      d.cubicTo(6, 15, 5, 12, 5, 9.5);
      d.arcTo(QRectF(5, 2.5, 14, 14), 180, -180);
      d.cubicTo(19, 12, 18, 15, 12, 22);
      p.drawPath(d);
      p.drawEllipse(QPointF(12, 9.5), 2.5, 2.5);
      break;
    }
    case CamIcon::link:
      p.drawRoundedRect(QRectF(2, 8, 11, 8), 4, 4);
      p.drawRoundedRect(QRectF(11, 8, 11, 8), 4, 4);
      break;
    case CamIcon::plus:
      p.drawLine(QPointF(12, 5), QPointF(12, 19));
      p.drawLine(QPointF(5, 12), QPointF(19, 12));
      break;
    case CamIcon::edit: {
      QPainterPath e;
      e.moveTo(4, 20);
      e.lineTo(5, 15);
      e.lineTo(16, 4);
      e.lineTo(20, 8);
      e.lineTo(9, 19);
      e.closeSubpath();
      p.drawPath(e);
      break;
    }
    case CamIcon::trash:
      p.drawLine(QPointF(4, 6), QPointF(20, 6));
      p.drawLine(QPointF(9, 6), QPointF(10, 3));
      p.drawLine(QPointF(10, 3), QPointF(14, 3));
      p.drawLine(QPointF(14, 3), QPointF(15, 6));
      p.drawRoundedRect(QRectF(6, 6, 12, 15), 1.5, 1.5);
      p.drawLine(QPointF(10, 10), QPointF(10, 17));
      p.drawLine(QPointF(14, 10), QPointF(14, 17));
      break;
    case CamIcon::info:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawLine(QPointF(12, 11), QPointF(12, 17));
      p.drawPoint(QPointF(12, 7.5));
      break;
    case CamIcon::close:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case CamIcon::back:
      p.drawLine(QPointF(20, 12), QPointF(4, 12));
      p.drawLine(QPointF(4, 12), QPointF(10, 6));
      p.drawLine(QPointF(4, 12), QPointF(10, 18));
      break;
    case CamIcon::copy:
      p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
      p.drawPolyline(QPolygonF({QPointF(5, 16), QPointF(4, 16), QPointF(4, 4), QPointF(15, 4), QPointF(15, 5)}));
      break;
    case CamIcon::bell: {
      QPainterPath b;
      b.moveTo(5, 17);
      b.lineTo(6, 15.5);
      b.lineTo(6, 10);
      b.arcTo(QRectF(6, 4, 12, 12), 180, -180);
      b.lineTo(18, 15.5);
      b.lineTo(19, 17);
      b.closeSubpath();
      p.drawPath(b);
      p.drawLine(QPointF(10, 20), QPointF(14, 20));
      break;
    }
    case CamIcon::sweep:
      p.drawLine(QPointF(19, 3), QPointF(12, 12));
      p.drawPolygon(QPolygonF({QPointF(9, 10), QPointF(15, 14), QPointF(13, 21), QPointF(4, 15)}));
      break;
    case CamIcon::error:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawLine(QPointF(12, 7), QPointF(12, 13));
      p.drawPoint(QPointF(12, 16.5));
      break;
    case CamIcon::warning:
      p.drawPolygon(QPolygonF({QPointF(12, 3), QPointF(22, 20), QPointF(2, 20)}));
      p.drawLine(QPointF(12, 9), QPointF(12, 14));
      p.drawPoint(QPointF(12, 17));
      break;
    case CamIcon::inbox:
      p.drawPolygon(QPolygonF({QPointF(3, 13), QPointF(6, 4), QPointF(18, 4), QPointF(21, 13), QPointF(21, 20),
                               QPointF(3, 20)}));
      p.drawPolyline(QPolygonF({QPointF(3, 13), QPointF(8, 13), QPointF(9.5, 16), QPointF(14.5, 16),
                                QPointF(16, 13), QPointF(21, 13)}));
      break;
    case CamIcon::line:
      p.drawLine(QPointF(5, 17), QPointF(19, 7));
      p.setBrush(colour);
      p.drawEllipse(QPointF(5, 17), 2.5, 2.5);
      p.drawEllipse(QPointF(19, 7), 2.5, 2.5);
      break;
    case CamIcon::clock:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawPolyline(QPolygonF({QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)}));
      break;
  }
  p.restore();
}

QPixmap camIconPixmap(CamIcon icon, const QColor& colour, int size, qreal dpr) {
  QPixmap pm(qRound(size * dpr), qRound(size * dpr));
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paintCamIcon(p, QRectF(0, 0, size, size), icon, colour);
  return pm;
}

QIcon camIcon(CamIcon icon, const QColor& colour, int size) {
  QIcon i;
  i.addPixmap(camIconPixmap(icon, colour, size), QIcon::Normal);
  i.addPixmap(camIconPixmap(icon, QColor(0x9C, 0xA3, 0xAF, 0x88), size), QIcon::Disabled);
  return i;
}

}  // namespace korvane::app
