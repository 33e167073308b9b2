/*
 * Paints line icons with QPainter rather than loading image files. logIconPixmap draws one icon in
 * one colour on a transparent square; logIcon calls it twice, in full colour and dimmed, and joins
 * both into one QIcon. Nothing is kept between calls, so each call paints anew.
 */
#include "features/analytics/log_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace korvane::app {

QPixmap logIconPixmap(LogIcon icon, const QColor& colour, int size) {
  // Without an application object there is no screen ratio to ask for, and 1.0 is used.
  const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  // Sized in device pixels: 18 at a ratio of 2 gives 36 × 36 pixels, which setDevicePixelRatio
  // makes count as 18 × 18 again, so the icon is sharp without growing.
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  // A new pixmap has undefined content, so it is emptied before anything is drawn.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);  // drawn on a 24 × 24 grid
  // The pen is scaled with the grid: at size 18 the factor is 0.75 and the 2-unit line becomes 1.5
  // px wide.
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // A value without a case draws nothing and gives a fully transparent pixmap.
  switch (icon) {
    case LogIcon::search:
      p.drawEllipse(QPointF(10, 10), 6, 6);
      p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
      break;
    case LogIcon::camera:
      p.drawRoundedRect(QRectF(3, 7, 13, 10), 2, 2);
      p.drawPolygon(QPolygonF({QPointF(16, 10.5), QPointF(21, 7.5), QPointF(21, 16.5), QPointF(16, 13.5)}));
      break;
    case LogIcon::calendar:
    case LogIcon::dateRange:
      p.drawRoundedRect(QRectF(3.5, 5, 17, 15.5), 2, 2);
      p.drawLine(QPointF(3.5, 9.5), QPointF(20.5, 9.5));
      p.drawLine(QPointF(8, 3), QPointF(8, 6.5));
      p.drawLine(QPointF(16, 3), QPointF(16, 6.5));
      // Same sheet as the calendar, plus two lines that tell the range apart.
      if (icon == LogIcon::dateRange) {
        p.drawLine(QPointF(7, 14), QPointF(17, 14));
        p.drawLine(QPointF(7, 17), QPointF(13, 17));
      }
      break;
    case LogIcon::filterOff:
      p.drawPolygon(QPolygonF({QPointF(4, 5), QPointF(20, 5), QPointF(14, 12), QPointF(14, 19), QPointF(10, 17),
                               QPointF(10, 12)}));
      p.drawLine(QPointF(3, 3), QPointF(21, 21));
      break;
    case LogIcon::download:
      p.drawLine(QPointF(12, 3.5), QPointF(12, 15));
      p.drawPolyline(QPolygonF({QPointF(7, 10.5), QPointF(12, 15.5), QPointF(17, 10.5)}));
      p.drawPolyline(QPolygonF({QPointF(4, 16), QPointF(4, 20), QPointF(20, 20), QPointF(20, 16)}));
      break;
    case LogIcon::openInNew:
      p.drawPolyline(QPolygonF({QPointF(11, 4.5), QPointF(4.5, 4.5), QPointF(4.5, 19.5), QPointF(19.5, 19.5),
                                QPointF(19.5, 13)}));
      p.drawLine(QPointF(11, 13), QPointF(20, 4));
      p.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(20, 4), QPointF(20, 10)}));
      break;
    case LogIcon::car:
      p.drawPolygon(QPolygonF({QPointF(3, 16), QPointF(3, 12), QPointF(6, 7), QPointF(18, 7), QPointF(21, 12),
                               QPointF(21, 16)}));
      p.drawLine(QPointF(3, 12), QPointF(21, 12));
      // Set after the body is drawn, so only the wheels are filled.
      p.setBrush(colour);
      p.drawEllipse(QPointF(7.5, 17), 1.8, 1.8);
      p.drawEllipse(QPointF(16.5, 17), 1.8, 1.8);
      break;
    case LogIcon::card:
    case LogIcon::plate:
      p.drawRoundedRect(QRectF(2.5, 6, 19, 12), 2, 2);
      p.drawLine(QPointF(6, 10), QPointF(12, 10));
      p.drawLine(QPointF(6, 14), QPointF(17, 14));
      break;
    case LogIcon::arrowDown:
      p.drawLine(QPointF(12, 4), QPointF(12, 20));
      p.drawPolyline(QPolygonF({QPointF(6, 14), QPointF(12, 20), QPointF(18, 14)}));
      break;
    case LogIcon::arrowUp:
      p.drawLine(QPointF(12, 4), QPointF(12, 20));
      p.drawPolyline(QPolygonF({QPointF(6, 10), QPointF(12, 4), QPointF(18, 10)}));
      break;
    case LogIcon::document:
      p.drawPolygon(QPolygonF({QPointF(6, 3), QPointF(14, 3), QPointF(19, 8), QPointF(19, 21), QPointF(6, 21)}));
      p.drawLine(QPointF(9, 12), QPointF(16, 12));
      p.drawLine(QPointF(9, 16), QPointF(16, 16));
      break;
    // The braces give the path its own scope; without them later case labels would jump over its
    // initialisation, which C++ refuses.
    case LogIcon::refresh: {
      QPainterPath arc;
      // Angles are in degrees, counter-clockwise from three o'clock. The arc runs from 60 through
      // 300 degrees and leaves the upper right open for the arrowhead. Without arcMoveTo the path
      // would begin with a line from the origin.
      arc.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 60);
      arc.arcTo(QRectF(4.5, 4.5, 15, 15), 60, 300);
      p.drawPath(arc);
      p.drawPolyline(QPolygonF({QPointF(15.5, 2.5), QPointF(16, 6.5), QPointF(12, 7)}));
      break;
    }
    case LogIcon::error:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawLine(QPointF(12, 7), QPointF(12, 13));
      // The round cap turns the single point into a dot as wide as the pen.
      p.drawPoint(QPointF(12, 16.5));
      break;
    case LogIcon::analytics:
      p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
      p.drawLine(QPointF(8, 16), QPointF(8, 12));
      p.drawLine(QPointF(12, 16), QPointF(12, 8));
      p.drawLine(QPointF(16, 16), QPointF(16, 11));
      break;
    case LogIcon::check:
      p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19, 7)}));
      break;
    case LogIcon::chevronLeft:
      p.drawPolyline(QPolygonF({QPointF(15, 5), QPointF(8, 12), QPointF(15, 19)}));
      break;
    case LogIcon::chevronRight:
      p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
      break;
    case LogIcon::speed:
      // drawArc counts in sixteenths of a degree, unlike the path above: 180 * 16 is the upper
      // half circle. Its centre is (12, 14), where the needle starts.
      p.drawArc(QRectF(3, 5, 18, 18), 0, 180 * 16);
      p.drawLine(QPointF(12, 14), QPointF(16.5, 9));
      break;
    case LogIcon::sensors:
      p.drawEllipse(QPointF(12, 12), 2, 2);
      // Each pair of arcs spans 100 degrees to the right (-50 to 50) and to the left (130 to 230),
      // at radius 6 and then 10.
      p.drawArc(QRectF(6, 6, 12, 12), -50 * 16, 100 * 16);
      p.drawArc(QRectF(6, 6, 12, 12), 130 * 16, 100 * 16);
      p.drawArc(QRectF(2, 2, 20, 20), -50 * 16, 100 * 16);
      p.drawArc(QRectF(2, 2, 20, 20), 130 * 16, 100 * 16);
      break;
  }
  return pm;
}

QIcon logIcon(LogIcon icon, const QColor& colour, int size) {
  QIcon out;
  out.addPixmap(logIconPixmap(icon, colour, size), QIcon::Normal);
  // Alpha 97 of 255 is about 38 %. It replaces the colour's own alpha, whatever that was.
  out.addPixmap(logIconPixmap(icon, QColor(colour.red(), colour.green(), colour.blue(), 97), size), QIcon::Disabled);
  return out;
}

}  // namespace korvane::app
