#pragma once
// The monitoring-line editor of the camera dialogs: a blank 16:9 canvas (it
// stands for the camera picture) with the line's two end points, dragged
// with the mouse. Points are fractions of the canvas width and height.
//
//   auto* ed = new MonitoringLineEditor(this);
//   ed->setPoints(p1, p2);
//   connect(ed, &MonitoringLineEditor::pointsChanged, this, [ed](auto a, auto b) { ed->setPoints(a, b); });
//
// The editor draws what its owner gives it: a drag reports the new pair and
// the owner hands it back with setPoints.
#include <QWidget>

#include "features/cameras/camera_models.h"

namespace korvane::app {

class MonitoringLineEditor : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kGrabRadius = 20.0;

  explicit MonitoringLineEditor(QWidget* parent = nullptr);

  void setPoints(const MonitoringPoint& point1, const MonitoringPoint& point2);
  const MonitoringPoint& point1() const { return point1_; }
  const MonitoringPoint& point2() const { return point2_; }
  // 0 none, 1 or 2 while that point is dragged.
  int draggedIndex() const { return dragged_; }
  // The canvas in widget coordinates (all of the editor's box).
  QRectF canvasRect() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

  // The gesture steps, in canvas coordinates.
  void _onPanStart(const QPointF& position);
  void _onPanUpdate(const QPointF& position);
  void _onPanEnd();

 signals:
  void pointsChanged(const korvane::app::MonitoringPoint& point1, const korvane::app::MonitoringPoint& point2);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  MonitoringPoint point1_{0.25, 0.5};
  MonitoringPoint point2_{0.75, 0.5};
  int dragged_ = 0;
};

// _MonitoringLinePainter: grid, line, end points and their labels on a canvas
// of the given size.
void paintMonitoringLine(QPainter& p, const QSizeF& canvas, const MonitoringPoint& point1,
                         const MonitoringPoint& point2, int draggedIndex);

}  // namespace korvane::app
