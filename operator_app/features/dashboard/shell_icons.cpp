/*
 * Draws the shell's symbols from hand-placed coordinates on a 24 by 24 grid. shapeOf() turns a
 * Glyph into three paths, paintShape() strokes, fills or cuts them, and paintGlyph() runs that on
 * a private transparent image before copying the result to the caller's painter. glyphIcon() uses
 * paintGlyph() to fill a QIcon with two resolutions. A glyph's look when filled depends on which
 * of the three paths its parts are stored in, so moving a part from one path to another changes
 * the filled version.
 */
#include "features/dashboard/shell_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QImage>
#include <QPixmap>

#include <cmath>

namespace korvane::app::shell {
namespace {

// Outlines that are filled when asked, and lines that are always stroked.
struct Shape {
  // The part that answers to the filled flag: stroked as an outline when it is off, painted as an
  // area when it is on.
  QPainterPath body;
  // Stroked in both modes. Where these cross a filled body they are erased from it, so they still
  // show.
  QPainterPath lines;
  QPainterPath solid;  // always filled (dots, bars of a chart)
};

QPainterPath roundRect(qreal x, qreal y, qreal w, qreal h, qreal r) {
  QPainterPath p;
  p.addRoundedRect(QRectF(x, y, w, h), r, r);
  return p;
}

QPainterPath circle(qreal cx, qreal cy, qreal r) {
  QPainterPath p;
  p.addEllipse(QPointF(cx, cy), r, r);
  return p;
}

// The path stays open, so the last point is not joined to the first. An empty list gives an empty
// path, which paintShape() skips.
QPainterPath polyline(std::initializer_list<QPointF> pts) {
  QPainterPath p;
  bool first = true;
  for (const QPointF& pt : pts) {
    if (first)
      p.moveTo(pt);
    else
      p.lineTo(pt);
    first = false;
  }
  return p;
}

QPainterPath bellBody() {
  QPainterPath p;
  p.moveTo(6, 16.5);
  p.lineTo(6, 11);
  p.cubicTo(6, 7.7, 8.7, 5, 12, 5);
  p.cubicTo(15.3, 5, 18, 7.7, 18, 11);
  p.lineTo(18, 16.5);
  p.lineTo(19.5, 18);
  p.lineTo(4.5, 18);
  p.closeSubpath();
  return p;
}

QPainterPath eyeBody() {
  QPainterPath p;
  p.moveTo(2.5, 12);
  p.quadTo(12, 2.5, 21.5, 12);
  p.quadTo(12, 21.5, 2.5, 12);
  p.closeSubpath();
  return p;
}

Shape shapeOf(Glyph g) {
  Shape s;
  switch (g) {
    case Glyph::videocam: {
      s.body = roundRect(2.5, 7, 13, 10, 2);
      // The lens is a separate closed outline that shares the edge x = 15.5 with the camera box,
      // so the two read as one silhouette when filled.
      QPainterPath lens;
      lens.moveTo(15.5, 10.5);
      lens.lineTo(21.5, 7.5);
      lens.lineTo(21.5, 16.5);
      lens.lineTo(15.5, 13.5);
      lens.closeSubpath();
      s.body.addPath(lens);
      break;
    }
    case Glyph::barChart:
      s.body = roundRect(4, 12, 4, 8, 1);
      s.body.addPath(roundRect(10, 5, 4, 15, 1));
      s.body.addPath(roundRect(16, 9, 4, 11, 1));
      break;
    case Glyph::shield:
      s.body.moveTo(12, 3);
      s.body.lineTo(19.5, 6);
      s.body.lineTo(19.5, 11);
      s.body.cubicTo(19.5, 15.8, 16.3, 19.6, 12, 21);
      s.body.cubicTo(7.7, 19.6, 4.5, 15.8, 4.5, 11);
      s.body.lineTo(4.5, 6);
      s.body.closeSubpath();
      break;
    case Glyph::gear: {
      const int teeth = 8;
      // Each tooth takes four points, two on the outer radius and two on the inner one, which
      // makes 32 points spaced 11.25 degrees apart. Subtracting a quarter turn puts the first at
      // the top: i = 0 gives (12, 2.5) on radius 9.5, and i = 2 gives about (14.8, 5.3) on radius
      // 7.2.
      for (int i = 0; i < teeth * 4; ++i) {
        const qreal a = (i * 2 * M_PI) / (teeth * 4) - M_PI / 2;
        const qreal r = (i % 4 == 0 || i % 4 == 1) ? 9.5 : 7.2;
        const QPointF pt(12 + r * std::cos(a), 12 + r * std::sin(a));
        if (i == 0)
          s.body.moveTo(pt);
        else
          s.body.lineTo(pt);
      }
      s.body.closeSubpath();
      s.lines = circle(12, 12, 3);
      break;
    }
    case Glyph::bell:
      s.body = bellBody();
      s.lines.moveTo(10, 20.5);
      s.lines.quadTo(12, 22, 14, 20.5);
      break;
    case Glyph::chevronsLeft:
      s.lines = polyline({{12, 6}, {6, 12}, {12, 18}});
      s.lines.addPath(polyline({{18, 6}, {12, 12}, {18, 18}}));
      break;
    case Glyph::chevronsRight:
      s.lines = polyline({{6, 6}, {12, 12}, {6, 18}});
      s.lines.addPath(polyline({{12, 6}, {18, 12}, {12, 18}}));
      break;
    case Glyph::timer:
      s.body = circle(12, 13.5, 7.5);
      s.lines = polyline({{12, 13.5}, {12, 9.5}});
      s.lines.addPath(polyline({{9.5, 3}, {14.5, 3}}));
      s.lines.addPath(polyline({{18.5, 6.5}, {20, 5}}));
      break;
    case Glyph::person:
      s.body = circle(12, 8, 4);
      // moveTo starts a second outline in the same body, so the head and the shoulders are filled
      // or stroked together without a line between them.
      s.body.moveTo(4.5, 20.5);
      s.body.cubicTo(4.5, 16, 8, 14, 12, 14);
      s.body.cubicTo(16, 14, 19.5, 16, 19.5, 20.5);
      s.body.closeSubpath();
      break;
    case Glyph::email:
      s.body = roundRect(3, 5.5, 18, 13, 2);
      s.lines = polyline({{3.5, 7}, {12, 13}, {20.5, 7}});
      break;
    case Glyph::lock:
      s.body = roundRect(5, 10.5, 14, 10, 2);
      s.lines.moveTo(8, 10.5);
      s.lines.lineTo(8, 7.5);
      s.lines.cubicTo(8, 5, 9.8, 3.5, 12, 3.5);
      s.lines.cubicTo(14.2, 3.5, 16, 5, 16, 7.5);
      s.lines.lineTo(16, 10.5);
      s.solid = circle(12, 15.5, 1.4);
      break;
    case Glyph::eye:
      // The outline is in lines and body stays empty, so the filled flag does not change this
      // glyph. The same holds for eyeOff.
      s.lines = eyeBody();
      s.solid = circle(12, 12, 3);
      break;
    case Glyph::eyeOff:
      s.lines = eyeBody();
      s.lines.addPath(circle(12, 12, 3));
      s.lines.addPath(polyline({{4, 3.5}, {20, 20.5}}));
      break;
    case Glyph::pin:
      s.body = roundRect(2.5, 7, 19, 10, 2.5);
      // The dots lie wholly inside the body, so the filled version shows them as holes rather than
      // as dots in the same colour.
      s.solid = circle(7.5, 12, 1.5);
      s.solid.addPath(circle(12, 12, 1.5));
      s.solid.addPath(circle(16.5, 12, 1.5));
      break;
    case Glyph::qrCode:
      s.lines = roundRect(3.5, 3.5, 6.5, 6.5, 1);
      s.lines.addPath(roundRect(14, 3.5, 6.5, 6.5, 1));
      s.lines.addPath(roundRect(3.5, 14, 6.5, 6.5, 1));
      s.solid.addRect(5.75, 5.75, 2, 2);
      s.solid.addRect(16.25, 5.75, 2, 2);
      s.solid.addRect(5.75, 16.25, 2, 2);
      s.solid.addRect(14, 14, 2.5, 2.5);
      s.solid.addRect(18, 18, 2.5, 2.5);
      s.solid.addRect(14, 18, 2.5, 2.5);
      s.solid.addRect(18, 14, 2.5, 2.5);
      break;
    case Glyph::copy:
      s.lines = roundRect(8, 8, 12, 13, 2);
      s.lines.addPath(polyline({{5, 16}, {4, 16}, {4, 3}, {16, 3}, {16, 4.5}}));
      break;
    case Glyph::info:
      s.lines = circle(12, 12, 9);
      s.lines.addPath(polyline({{12, 11}, {12, 17}}));
      s.solid = circle(12, 7.8, 1.2);
      break;
    case Glyph::documentScanner:
      s.lines = polyline({{3, 8}, {3, 3}, {8, 3}});
      s.lines.addPath(polyline({{16, 3}, {21, 3}, {21, 8}}));
      s.lines.addPath(polyline({{21, 16}, {21, 21}, {16, 21}}));
      s.lines.addPath(polyline({{8, 21}, {3, 21}, {3, 16}}));
      s.lines.addPath(polyline({{7, 9}, {17, 9}}));
      s.lines.addPath(polyline({{7, 12}, {17, 12}}));
      s.lines.addPath(polyline({{7, 15}, {13, 15}}));
      break;
    case Glyph::analytics:
      s.lines = roundRect(3, 3, 18, 18, 2.5);
      s.lines.addPath(polyline({{6.5, 16}, {10, 11.5}, {13, 14}, {17.5, 8}}));
      break;
    case Glyph::memoryChip:
      s.body = roundRect(6, 6, 12, 12, 1.5);
      // Each value gives one leg on each of the four sides, twelve in total, running from the
      // chip's edge at 6 or 18 outwards.
      for (qreal v : {9.0, 12.0, 15.0}) {
        s.lines.addPath(polyline({{v, 2.5}, {v, 6}}));
        s.lines.addPath(polyline({{v, 18}, {v, 21.5}}));
        s.lines.addPath(polyline({{2.5, v}, {6, v}}));
        s.lines.addPath(polyline({{18, v}, {21.5, v}}));
      }
      break;
    case Glyph::computer:
      s.body = roundRect(3, 4, 18, 12, 1.5);
      s.lines = polyline({{12, 16}, {12, 19.5}});
      s.lines.addPath(polyline({{7.5, 20}, {16.5, 20}}));
      break;
    case Glyph::check:
      s.lines = polyline({{5, 12.5}, {10, 17.5}, {19.5, 7}});
      break;
    case Glyph::doubleCheck:
      s.lines = polyline({{1.5, 12.5}, {6.5, 17.5}, {16, 7}});
      s.lines.addPath(polyline({{12, 17}, {12.5, 17.5}, {22.5, 7}}));
      break;
    case Glyph::checkCircle:
      s.lines = circle(12, 12, 9);
      s.lines.addPath(polyline({{7.5, 12.5}, {10.5, 15.5}, {16.5, 9}}));
      break;
    case Glyph::bin:
      s.lines = polyline({{3.5, 6.5}, {20.5, 6.5}});
      s.lines.addPath(polyline({{9, 6.5}, {9, 3.5}, {15, 3.5}, {15, 6.5}}));
      s.lines.addPath(polyline({{5.5, 6.5}, {6.5, 20.5}, {17.5, 20.5}, {18.5, 6.5}}));
      s.lines.addPath(polyline({{10, 10.5}, {10, 16.5}}));
      s.lines.addPath(polyline({{14, 10.5}, {14, 16.5}}));
      break;
    case Glyph::refresh: {
      QPainterPath arc;
      // Qt measures these angles in degrees, anticlockwise from three o'clock. The sweep runs from
      // 60 to 360 and leaves a gap at the upper right for the arrowhead. Without arcMoveTo, arcTo
      // would first draw a line from the path's origin to the start of the arc.
      arc.arcMoveTo(QRectF(4, 4, 16, 16), 60);
      arc.arcTo(QRectF(4, 4, 16, 16), 60, 300);
      s.lines = arc;
      s.lines.addPath(polyline({{17.5, 2.5}, {16.8, 6.8}, {12.6, 6}}));
      break;
    }
    case Glyph::close:
      s.lines = polyline({{6, 6}, {18, 18}});
      s.lines.addPath(polyline({{18, 6}, {6, 18}}));
      break;
    case Glyph::errorCircle:
      s.lines = circle(12, 12, 9);
      s.lines.addPath(polyline({{12, 7}, {12, 13}}));
      s.solid = circle(12, 16.5, 1.2);
      break;
    case Glyph::mailRead:
      s.body.moveTo(3, 10);
      s.body.lineTo(12, 4);
      s.body.lineTo(21, 10);
      s.body.lineTo(21, 20);
      s.body.lineTo(3, 20);
      s.body.closeSubpath();
      s.lines = polyline({{3.5, 10.5}, {12, 15.5}, {20.5, 10.5}});
      break;
    case Glyph::arrowBack:
      s.lines = polyline({{20, 12}, {4.5, 12}});
      s.lines.addPath(polyline({{10.5, 6}, {4.5, 12}, {10.5, 18}}));
      break;
  }
  return s;
}

}  // namespace

namespace {

// The order body, lines, solid matters, because the cut-outs erase pixels that are already there.
// The painter must be on a transparent surface of its own: DestinationOut would also erase
// whatever background the target had.
void paintShape(QPainter& p, const Shape& s, const QColor& colour, bool filled) {
  const QPen pen(colour, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  if (!s.body.isEmpty()) {
    // A filled body gets no pen, otherwise the stroke would widen the silhouette by half its
    // width, 0.95 units, on each side.
    p.setPen(filled ? Qt::NoPen : pen);
    p.setBrush(filled ? QBrush(colour) : QBrush(Qt::NoBrush));
    p.drawPath(s.body);
  }
  if (!s.lines.isEmpty()) {
    p.setBrush(Qt::NoBrush);
    if (filled && !s.body.isEmpty()) {
      // Lines over a filled body are cut out of it; outside it they are drawn.
      p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
      // DestinationOut looks only at the source's alpha, so opaque black erases completely,
      // whereas a translucent glyph colour would leave a residue.
      p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(s.lines);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      QPainterPath outside;
      // The rectangle spans -4 to 28, a margin around the 24-unit square for strokes near its
      // edge. With the body subtracted, the clip lets only the outer parts through: for the filled
      // bell the body ends at y = 18, so the clapper at 20.5 is drawn in full.
      outside.addRect(-4, -4, 32, 32);
      p.setClipPath(outside.subtracted(s.body));
      p.setPen(pen);
      p.drawPath(s.lines);
      // Clipping has to be off again before the solid parts, which may lie inside the body.
      p.setClipping(false);
    } else {
      p.setPen(pen);
      p.drawPath(s.lines);
    }
  }
  if (!s.solid.isEmpty()) {
    p.setPen(Qt::NoPen);
    // The whole bounding box must fit inside the body for a cut. The pin's dots span x 6 to 18 and
    // y 10.5 to 13.5 within a body of 2.5 to 21.5 by 7 to 17, so they are cut. With an empty body
    // this is false and the parts are painted in the glyph's colour.
    const bool cut = filled && s.body.contains(s.solid.boundingRect());
    if (cut) p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setBrush(cut ? QColor(Qt::black) : colour);
    p.drawPath(s.solid);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
}

}  // namespace

void paintGlyph(QPainter& p, const QRectF& box, Glyph glyph, const QColor& colour, bool filled) {
  // Drawn on a transparent image first, so cut-outs never reach the target.
  const qreal side = std::min(box.width(), box.height());
  // The image is made in device pixels to stay sharp: a side of 24 at ratio 1.5 gives 36 pixels.
  // The lower limit of 1 below keeps the image valid for an empty box.
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  const int px = std::max(1, int(std::ceil(side * dpr)));
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it must be cleared before anything is blended onto it.
  img.fill(Qt::transparent);
  {
    // The inner scope ends this painter before the image is read.
    QPainter ip(&img);
    ip.setRenderHint(QPainter::Antialiasing, true);
    // Pen widths scale along with the coordinates, so strokes keep their proportion to the glyph
    // at any size.
    ip.scale(px / 24.0, px / 24.0);
    paintShape(ip, shapeOf(glyph), colour, filled);
  }
  img.setDevicePixelRatio(dpr);
  p.save();
  // Rounding up can make the image slightly larger than its place, for example 19 pixels for
  // 18.75, so the copy may be resampled.
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.drawImage(QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side), img);
  p.restore();
}

QIcon glyphIcon(Glyph glyph, const QColor& colour, int size, bool filled) {
  QIcon icon;
  // Two pixmaps let QIcon choose one that suits the screen: size 24 yields 24 and 48 pixels.
  for (int scale : {1, 2}) {
    QPixmap pm(size * scale, size * scale);
    // Set before the painter opens, so that the box below is in logical units while paintGlyph()
    // reads the ratio and renders at full resolution.
    pm.setDevicePixelRatio(scale);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintGlyph(p, QRectF(0, 0, size, size), glyph, colour, filled);
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace korvane::app::shell
