/*
 * Strokes small vector pictures and hands them out as direct painting, pixmaps, button icons or a
 * widget. All of these end in paintLineIcon, which maps a 24 by 24 grid onto the target box and
 * draws the shape of one enum value. The pixmap and icon functions differ in how they size the
 * pixmap and when they set its pixel ratio. LineIconTile keeps icon, colours and sizes; its
 * setters schedule a repaint, in which the tile is painted first and the icon over it.
 */
#include "ui/line_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace korvane::app {
namespace {

// Symmetrical about x = 12: the second curve retraces the first with each x turned into 24 - x, so
// 16.5 becomes 7.5. Change both sides together.
QPainterPath shieldPath() {
  QPainterPath s;
  s.moveTo(12, 2.5);
  s.lineTo(20, 5.5);
  s.lineTo(20, 11);
  s.cubicTo(20, 16, 16.5, 19.8, 12, 21.5);
  s.cubicTo(7.5, 19.8, 4, 16, 4, 11);
  s.lineTo(4, 5.5);
  s.closeSubpath();
  return s;
}

// Dome, sides and rim only, mirrored about x = 12. The stroke below the rim, at y = 20.5, is added
// by both bell cases themselves.
QPainterPath bellPath() {
  QPainterPath b;
  b.moveTo(6, 17);
  b.lineTo(6, 11);
  b.cubicTo(6, 7.4, 8.6, 5, 12, 5);
  b.cubicTo(15.4, 5, 18, 7.4, 18, 11);
  b.lineTo(18, 17);
  b.lineTo(19.5, 18);
  b.lineTo(4.5, 18);
  b.closeSubpath();
  return b;
}

}  // namespace

// The cases use grid units, which the translate and scale turn into the box's own. The pen scales
// with them: in an 18 px box the factor is 0.75 and the 2-unit stroke comes out 1.5 px wide. A box
// that is not square stretches the picture. Shapes must leave half the pen, 1 unit, free inside 0
// to 24; alertOn reaches furthest, to 22.5 + 1 = 23.5.
void paintLineIcon(QPainter& p, const QRectF& box, LineIcon icon, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  p.scale(box.width() / 24.0, box.height() / 24.0);
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const auto line = [&p](qreal x1, qreal y1, qreal x2, qreal y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); };
  // Draws an open line: the last point is not joined to the first, so closed outlines use
  // drawPolygon or closeSubpath.
  const auto poly = [&p](std::initializer_list<QPointF> pts) { p.drawPolyline(pts.begin(), int(pts.size())); };
  // There is no default, so an enum value without a case would paint nothing: give each new icon
  // its case here.
  switch (icon) {
    case LineIcon::shield:
      p.drawPath(shieldPath());
      break;
    case LineIcon::verifiedUser:
      p.drawPath(shieldPath());
      poly({{8.5, 12}, {11, 14.5}, {15.5, 9.5}});
      break;
    case LineIcon::block:
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      line(6, 6, 18, 18);
      break;
    case LineIcon::alertOn:
      p.drawPath(bellPath());
      line(10.5, 20.5, 13.5, 20.5);
      // drawArc takes sixteenths of a degree, counter-clockwise from three o'clock. This arc
      // covers 120 to 200 degrees; the next covers -20 to 60, its mirror image on the other side
      // of the bell.
      p.drawArc(QRectF(1.5, 4, 6, 10), 120 * 16, 80 * 16);
      p.drawArc(QRectF(16.5, 4, 6, 10), -20 * 16, 80 * 16);
      break;
    case LineIcon::alertOff:
      p.drawPath(bellPath());
      line(10.5, 20.5, 13.5, 20.5);
      line(3.5, 3.5, 20.5, 20.5);
      break;
    case LineIcon::addToList:
      line(3, 6, 15, 6);
      line(3, 11, 15, 11);
      line(3, 16, 10, 16);
      line(17, 13, 17, 21);
      line(13, 17, 21, 17);
      break;
    case LineIcon::search:
      p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
      line(15, 15, 20.5, 20.5);
      break;
    case LineIcon::close:
      line(6, 6, 18, 18);
      line(18, 6, 6, 18);
      break;
    case LineIcon::error:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      line(12, 7.5, 12, 13);
      // The dot is filled and also outlined by the 2-unit pen, so its radius comes to 0.6 + 1 =
      // 1.6 units.
      p.setBrush(colour);
      p.drawEllipse(QPointF(12, 16.5), 0.6, 0.6);
      break;
    case LineIcon::edit: {
      QPainterPath pencil;
      pencil.moveTo(4, 20);
      pencil.lineTo(4.8, 16);
      pencil.lineTo(15.5, 5.3);
      pencil.lineTo(18.7, 8.5);
      pencil.lineTo(8, 19.2);
      pencil.closeSubpath();
      p.drawPath(pencil);
      line(13.5, 7.3, 16.7, 10.5);
      break;
    }
    case LineIcon::remove:
      line(4, 6.5, 20, 6.5);
      poly({{9, 6.5}, {9.5, 3.5}, {14.5, 3.5}, {15, 6.5}});
      poly({{6, 6.5}, {7, 20}, {17, 20}, {18, 6.5}});
      line(10, 10, 10, 16.5);
      line(14, 10, 14, 16.5);
      break;
    case LineIcon::chevronLeft:
      poly({{15, 5}, {8, 12}, {15, 19}});
      break;
    case LineIcon::chevronRight:
      poly({{9, 5}, {16, 12}, {9, 19}});
      break;
    case LineIcon::back:
      line(20, 12, 4.5, 12);
      poly({{11, 5}, {4, 12}, {11, 19}});
      break;
    case LineIcon::upload:
      line(12, 15, 12, 4);
      poly({{7, 9}, {12, 4}, {17, 9}});
      poly({{4, 15}, {4, 20}, {20, 20}, {20, 15}});
      break;
    case LineIcon::add:
      line(12, 5, 12, 19);
      line(5, 12, 19, 12);
      break;
    case LineIcon::car:
      p.drawRoundedRect(QRectF(3, 10.5, 18, 6.5), 2, 2);
      poly({{5.5, 10.5}, {7.5, 5.5}, {16.5, 5.5}, {18.5, 10.5}});
      p.drawEllipse(QPointF(7.5, 19), 1.5, 1.5);
      p.drawEllipse(QPointF(16.5, 19), 1.5, 1.5);
      break;
    case LineIcon::label: {
      QPainterPath tag;
      tag.moveTo(3.5, 6.5);
      tag.lineTo(15.5, 6.5);
      tag.lineTo(20.5, 12);
      tag.lineTo(15.5, 17.5);
      tag.lineTo(3.5, 17.5);
      tag.closeSubpath();
      p.drawPath(tag);
      break;
    }
    case LineIcon::notes:
      p.drawRoundedRect(QRectF(4.5, 3.5, 15, 17), 2, 2);
      line(8, 8.5, 16, 8.5);
      line(8, 12, 16, 12);
      line(8, 15.5, 12.5, 15.5);
      break;
    case LineIcon::person:
      p.drawEllipse(QPointF(12, 8), 3.8, 3.8);
      p.drawArc(QRectF(4.5, 14, 15, 13), 0, 180 * 16);
      break;
    case LineIcon::tag:
      line(9.5, 3.5, 7.5, 20.5);
      line(16.5, 3.5, 14.5, 20.5);
      line(4.5, 9, 20, 9);
      line(4, 15, 19.5, 15);
      break;
    case LineIcon::mail:
      p.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
      poly({{3.5, 7}, {12, 13}, {20.5, 7}});
      break;
    case LineIcon::logout:
      poly({{10, 4}, {5, 4}, {5, 20}, {10, 20}});
      line(9.5, 12, 20, 12);
      poly({{16, 8}, {20, 12}, {16, 16}});
      break;
    case LineIcon::check:
      poly({{5, 12.5}, {10, 17.5}, {19.5, 7}});
      break;
    case LineIcon::settings:
      p.drawEllipse(QPointF(12, 12), 3, 3);
      // Each spoke is the same upright stroke turned about the centre. Save and restore in each
      // round keep the turns from adding up: i = 2 turns by 90 degrees and draws from (18.5, 12)
      // to (21, 12).
      for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(12, 12);
        p.rotate(i * 45);
        line(0, -6.5, 0, -9);
        p.restore();
      }
      p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
      break;
    case LineIcon::camera:
      p.drawRoundedRect(QRectF(3, 7, 13, 10), 2, 2);
      p.drawPolygon(QPolygonF({QPointF(16, 10.5), QPointF(21, 7.5), QPointF(21, 16.5), QPointF(16, 13.5)}));
      break;
    case LineIcon::calendar:
    case LineIcon::dateRange:
      p.drawRoundedRect(QRectF(3.5, 5, 17, 15.5), 2, 2);
      line(3.5, 9.5, 20.5, 9.5);
      line(8, 3, 8, 6.5);
      line(16, 3, 16, 6.5);
      if (icon == LineIcon::dateRange) {
        line(7, 14, 17, 14);
        line(7, 17, 13, 17);
      }
      break;
    case LineIcon::calendarDays:
      p.drawRoundedRect(QRectF(4, 5, 16, 15), 2, 2);
      line(4, 9.5, 20, 9.5);
      line(8, 3, 8, 6.5);
      line(16, 3, 16, 6.5);
      p.setBrush(colour);
      // Without a pen the squares stay 2 units wide. Outlined, each would grow to 4: those centred
      // on 8 and 12 would span 6 to 10 and 10 to 14, and touch.
      p.setPen(Qt::NoPen);
      for (qreal x : {8.0, 12.0, 16.0}) p.drawRect(QRectF(x - 1, 13, 2, 2));
      break;
    case LineIcon::filterOff:
      p.drawPolygon(QPolygonF({QPointF(4, 5), QPointF(20, 5), QPointF(14, 12), QPointF(14, 19), QPointF(10, 17),
                               QPointF(10, 12)}));
      line(3, 3, 21, 21);
      break;
    case LineIcon::download:
      line(12, 3.5, 12, 15);
      poly({{7, 10.5}, {12, 15.5}, {17, 10.5}});
      poly({{4, 16}, {4, 20}, {20, 20}, {20, 16}});
      break;
    case LineIcon::downloadLine:
      line(12, 4, 12, 15);
      poly({{7, 10.5}, {12, 15.5}, {17, 10.5}});
      line(5, 19.5, 19, 19.5);
      break;
    case LineIcon::openInNew:
      poly({{11, 4.5}, {4.5, 4.5}, {4.5, 19.5}, {19.5, 19.5}, {19.5, 13}});
      line(11, 13, 20, 4);
      poly({{14, 4}, {20, 4}, {20, 10}});
      break;
    case LineIcon::vehicle:
      p.drawPolygon(QPolygonF({QPointF(3, 16), QPointF(3, 12), QPointF(6, 7), QPointF(18, 7), QPointF(21, 12),
                               QPointF(21, 16)}));
      line(3, 12, 21, 12);
      p.setBrush(colour);
      p.drawEllipse(QPointF(7.5, 17), 1.8, 1.8);
      p.drawEllipse(QPointF(16.5, 17), 1.8, 1.8);
      break;
    case LineIcon::plate:
      p.drawRoundedRect(QRectF(2.5, 6, 19, 12), 2, 2);
      line(6, 10, 12, 10);
      line(6, 14, 17, 14);
      break;
    case LineIcon::idCard:
      p.drawRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
      line(6.5, 10, 13, 10);
      line(6.5, 14, 11, 14);
      p.drawRect(QRectF(15, 9.5, 3, 5));
      break;
    case LineIcon::arrowDown:
      line(12, 4, 12, 20);
      poly({{6, 14}, {12, 20}, {18, 14}});
      break;
    case LineIcon::arrowUp:
      line(12, 4, 12, 20);
      poly({{6, 10}, {12, 4}, {18, 10}});
      break;
    case LineIcon::dropDown:
      p.setBrush(colour);
      p.drawPolygon(QPolygonF({QPointF(7.5, 10), QPointF(16.5, 10), QPointF(12, 15)}));
      break;
    case LineIcon::document:
      p.drawPolygon(QPolygonF({QPointF(6, 3), QPointF(14, 3), QPointF(19, 8), QPointF(19, 21), QPointF(6, 21)}));
      line(9, 12, 16, 12);
      line(9, 16, 16, 16);
      break;
    case LineIcon::pdf:
      p.drawPolygon(QPolygonF({QPointF(6, 3), QPointF(14, 3), QPointF(19, 8), QPointF(19, 21), QPointF(6, 21)}));
      poly({{14, 3}, {14, 8}, {19, 8}});
      line(9, 13, 16, 13);
      line(9, 17, 14, 17);
      break;
    case LineIcon::csv:
      p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
      line(3.5, 9.5, 20.5, 9.5);
      line(3.5, 14.5, 20.5, 14.5);
      line(10, 4.5, 10, 19.5);
      break;
    case LineIcon::refresh: {
      QPainterPath arc;
      // Path arcs count in whole degrees, unlike drawArc. Moving to the arc's start first matters,
      // as arcTo would otherwise join it to (0, 0) with a line. The sweep of 300 from 60 leaves a
      // gap between 0 and 60 degrees.
      arc.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 60);
      arc.arcTo(QRectF(4.5, 4.5, 15, 15), 60, 300);
      p.drawPath(arc);
      poly({{15.5, 2.5}, {16, 6.5}, {12, 7}});
      break;
    }
    case LineIcon::refreshSolid:
      p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 280 * 16);
      p.setBrush(colour);
      p.setPen(Qt::NoPen);
      p.drawPolygon(QPolygonF({QPointF(13.5, 2.5), QPointF(19, 5.5), QPointF(14, 9)}));
      break;
    case LineIcon::analytics:
      p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
      line(8, 16, 8, 12);
      line(12, 16, 12, 8);
      line(16, 16, 16, 11);
      break;
    case LineIcon::speed:
      p.drawArc(QRectF(3, 5, 18, 18), 0, 180 * 16);
      // The needle starts at the dial's centre: the arc's square is 18 wide from (3, 5), so its
      // middle is (12, 14).
      line(12, 14, 16.5, 9);
      break;
    case LineIcon::sensors:
      p.drawEllipse(QPointF(12, 12), 2, 2);
      p.drawArc(QRectF(6, 6, 12, 12), -50 * 16, 100 * 16);
      p.drawArc(QRectF(6, 6, 12, 12), 130 * 16, 100 * 16);
      p.drawArc(QRectF(2, 2, 20, 20), -50 * 16, 100 * 16);
      p.drawArc(QRectF(2, 2, 20, 20), 130 * 16, 100 * 16);
      break;
    case LineIcon::sensorsDot:
      p.setBrush(colour);
      p.drawEllipse(QPointF(12, 12), 2, 2);
      p.setBrush(Qt::NoBrush);
      // For r = 5.5 the square runs from 6.5 to 17.5 on both axes. Each radius gives a quarter arc
      // on the left, 135 to 225 degrees, and one on the right, -45 to 45.
      for (qreal r : {5.5, 9.0}) {
        const QRectF rc(12 - r, 12 - r, 2 * r, 2 * r);
        p.drawArc(rc, 135 * 16, 90 * 16);
        p.drawArc(rc, -45 * 16, 90 * 16);
      }
      break;
    case LineIcon::timer:
      p.drawEllipse(QPointF(12, 13.5), 7, 7);
      line(12, 13.5, 12, 9.5);
      line(9.5, 3, 14.5, 3);
      line(18.5, 6.5, 19.8, 5.2);
      break;
    case LineIcon::clearAll:
      line(4, 7, 16, 7);
      line(6, 12, 18, 12);
      line(8, 17, 20, 17);
      break;
  }
  p.restore();
}

QPixmap lineIconPixmap(LineIcon icon, const QColor& colour, int size, qreal dpr) {
  if (dpr <= 0) dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap pm(QSize(size, size) * dpr);
  // Set before the painter opens, so painting is in logical units: size 18 at ratio 1.5 gives a 27
  // px pixmap, yet the box passed below stays 18 wide.
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paintLineIcon(p, QRectF(0, 0, size, size), icon, colour);
  return pm;
}

// Here the ratio is set after painting, the reverse of lineIconPixmap. For size 18 the pixmap is
// 36 px and is painted in raw pixels with a box of 36; the ratio of 2 then makes it count as 18.
// Set earlier, half the drawing would fall outside.
QIcon lineIcon(LineIcon icon, const QColor& colour, int size) {
  QPixmap pm(size * 2, size * 2);
  pm.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is changed and copied.
    QPainter p(&pm);
    paintLineIcon(p, QRectF(0, 0, size * 2, size * 2), icon, colour);
  }
  pm.setDevicePixelRatio(2.0);
  return QIcon(pm);
}

// Both states are drawn explicitly, because Qt would otherwise derive the disabled look from the
// normal pixmap by its own greying. A dpr of 0 passes through and is resolved in lineIconPixmap.
QIcon lineIcon(LineIcon icon, const QColor& colour, int size, const QColor& disabled, qreal dpr) {
  QIcon out;
  out.addPixmap(lineIconPixmap(icon, colour, size, dpr), QIcon::Normal);
  out.addPixmap(lineIconPixmap(icon, disabled, size, dpr), QIcon::Disabled);
  return out;
}

LineIconTile::LineIconTile(LineIcon icon, const QColor& colour, int size, int iconSize, QWidget* parent)
    : QWidget(parent), icon_(icon), colour_(colour), iconSize_(iconSize) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TranslucentBackground);
}

void LineIconTile::setIcon(LineIcon icon, const QColor& colour) {
  icon_ = icon;
  colour_ = colour;
  update();
}

void LineIconTile::setTile(const QColor& fill, qreal radius, const QColor& border) {
  fill_ = fill;
  radius_ = radius;
  border_ = border;
  update();
}

void LineIconTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (fill_.alpha() > 0 || border_.alpha() > 0) {
    p.setPen(border_.alpha() > 0 ? QPen(border_, 1) : Qt::NoPen);
    p.setBrush(fill_);
    // The half-pixel inset puts the 1 px border on whole pixels: in a 40 px tile the edge runs at
    // 0.5 and 39.5, so the stroke covers 0 to 1 and 39 to 40.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }
  // Centres the icon: a 24 px icon in a 40 px tile starts at 8.
  const qreal off = (width() - iconSize_) / 2.0;
  paintLineIcon(p, QRectF(off, (height() - iconSize_) / 2.0, iconSize_, iconSize_), icon_, colour_);
}

}  // namespace korvane::app
