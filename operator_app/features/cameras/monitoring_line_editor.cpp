/*
 * Paints the monitoring line and turns mouse drags into proposed end points. The mouse handlers
 * convert widget positions to canvas positions and feed _onPanStart, _onPanUpdate and _onPanEnd;
 * dragged_ carries the grabbed point from one step to the next. A drag never writes point1_ or
 * point2_ here: they change only in setPoints, so an owner that ignores pointsChanged sees the
 * line stay put. Hit testing, dragging and painting all scale the fractions by canvasRect(), which
 * keeps them in agreement after a resize.
 */
#include "features/cameras/monitoring_line_editor.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/app_theme.h"

namespace korvane::app {

namespace {
const QColor kCanvasFill{0xFF1C3826};
// fromRgba keeps the alpha (0x4D of 0xFF, about 30 %); the plain QRgb constructor used for the
// other colours would make the border opaque.
const QColor kBorder = QColor::fromRgba(0x4D22C55E);
const QColor kLine{0xFF22C55E};
const QColor kGrid{0xFF8B9499};
}  // namespace

MonitoringLineEditor::MonitoringLineEditor(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("monitoringLineEditor"));
  setMouseTracking(false);
  setCursor(Qt::CrossCursor);
  QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Without this flag on the policy, layouts do not ask for heightForWidth and the 16:9 shape is
  // lost.
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
  setMinimumHeight(90);
}

void MonitoringLineEditor::setPoints(const MonitoringPoint& point1, const MonitoringPoint& point2) {
  // An unchanged pair costs no repaint, so owners may hand points back freely.
  if (point1 == point1_ && point2 == point2_) return;
  point1_ = point1;
  point2_ = point2;
  update();
}

// Integer division rounds down: 632 wide gives 355, not 355.5.
int MonitoringLineEditor::heightForWidth(int width) const { return width * 9 / 16; }
QSize MonitoringLineEditor::sizeHint() const { return {632, heightForWidth(632)}; }

QRectF MonitoringLineEditor::canvasRect() const {
  // 16:9 inside the box, filling its width (or its height when the box is
  // less tall than that), top-left aligned.
  const double w = width(), h = height();
  // Example: a 320 x 90 box would need a height of 180, so the height wins and the canvas becomes
  // 160 x 90.
  double cw = w, ch = w * 9.0 / 16.0;
  if (ch > h) {
    ch = h;
    cw = h * 16.0 / 9.0;
  }
  return QRectF(0, 0, cw, ch);
}

void MonitoringLineEditor::_onPanStart(const QPointF& position) {
  // Cleared before the size check, so a press that grabs nothing never leaves an earlier point
  // selected.
  dragged_ = 0;
  const QRectF c = canvasRect();
  const double w = c.width(), h = c.height();
  if (w <= 0 || h <= 0) return;  // nothing laid out yet: nothing to grab
  const QPointF e1(point1_.x * w, point1_.y * h), e2(point2_.x * w, point2_.y * h);
  const auto dist = [&](const QPointF& e) { return std::hypot(position.x() - e.x(), position.y() - e.y()); };
  // Point 1 is tested first and wins where the two grab circles overlap. On a 320 x 180 canvas a
  // point at (0.25, 0.5) sits at (80, 90); a press at (95, 90) is 15 px away and grabs it, one at
  // (100, 90) is exactly 20 px away and does not.
  if (dist(e1) < kGrabRadius)
    dragged_ = 1;
  else if (dist(e2) < kGrabRadius)
    dragged_ = 2;
  update();
}

void MonitoringLineEditor::_onPanUpdate(const QPointF& position) {
  if (dragged_ == 0) return;
  const QRectF c = canvasRect();
  const double w = c.width(), h = c.height();
  // A canvas that collapsed mid-drag gives no meaningful fraction.
  if (w <= 0 || h <= 0) return;
  // Clamping keeps a drag beyond the edge on the border: x = 400 on a 320 px canvas reports 1.0.
  const MonitoringPoint p{std::clamp(position.x() / w, 0.0, 1.0), std::clamp(position.y() / h, 0.0, 1.0)};
  if (dragged_ == 1)
    emit pointsChanged(p, point2_);
  else
    emit pointsChanged(point1_, p);
}

void MonitoringLineEditor::_onPanEnd() {
  dragged_ = 0;
  update();
}

void MonitoringLineEditor::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  _onPanStart(e->position() - canvasRect().topLeft());
}

void MonitoringLineEditor::mouseMoveEvent(QMouseEvent* e) {
  // A move event's button() is always NoButton, so the held buttons are checked instead.
  if (!(e->buttons() & Qt::LeftButton)) return;
  _onPanUpdate(e->position() - canvasRect().topLeft());
}

void MonitoringLineEditor::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  _onPanEnd();
}

void MonitoringLineEditor::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF c = canvasRect();
  QPainterPath frame;
  frame.addRoundedRect(c.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  p.fillPath(frame, kCanvasFill);
  // The clip cuts grid and end points at the rounded frame; restore() lifts it again so that the
  // border, drawn last, is not clipped.
  p.save();
  p.setClipPath(frame);
  p.translate(c.topLeft());
  paintMonitoringLine(p, c.size(), point1_, point2_, dragged_);
  p.restore();
  p.setPen(QPen(kBorder, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(frame);
}

void paintMonitoringLine(QPainter& p, const QSizeF& canvas, const MonitoringPoint& point1,
                         const MonitoringPoint& point2, int /*draggedIndex: a dragged point looks the same*/) {
  const double w = canvas.width(), h = canvas.height();
  if (w <= 0 || h <= 0) return;
  QColor grid = kGrid;
  grid.setAlphaF(0.1);
  p.setPen(QPen(grid, 1));
  for (double f : {0.25, 0.5, 0.75}) {
    p.drawLine(QPointF(0, h * f), QPointF(w, h * f));
    p.drawLine(QPointF(w * f, 0), QPointF(w * f, h));
  }
  const QPointF e1(point1.x * w, point1.y * h), e2(point2.x * w, point2.y * h);
  p.setPen(QPen(kLine, 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(e1, e2);
  p.setPen(Qt::NoPen);
  for (const QPointF& e : {e1, e2}) {
    // The wider disc in the canvas colour leaves a 2 px ring that sets the point off from the line
    // running into it.
    p.setBrush(kCanvasFill);
    p.drawEllipse(e, 10, 10);
    p.setBrush(kLine);
    p.drawEllipse(e, 8, 8);
  }
  QFont f = AppTheme::font(11, 600);
  p.setFont(f);
  p.setPen(Qt::white);
  const QFontMetricsF fm(f);
  const auto label = [&](const QPointF& e, const QString& text) {
    const QSizeF s(fm.horizontalAdvance(text), fm.height());
    p.drawText(QRectF(e.x() - s.width() / 2, e.y() - s.height() / 2, s.width(), s.height()), Qt::AlignCenter, text);
  };
  label(e1, QStringLiteral("1"));
  label(e2, QStringLiteral("2"));
}

}  // namespace korvane::app
