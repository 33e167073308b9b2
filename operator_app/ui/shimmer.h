#pragma once
// Loading placeholders shared by the screens: a rounded block with a band of
// light sweeping across it, and a turning arc. Both animate only while shown.
#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace korvane::app {

struct ShimmerLook {
  QColor edge{0xFF1C3826};   // the block's colour
  QColor middle{0xFF0A1410};  // the band's
  QColor underlay = Qt::transparent;  // painted under the gradient
  bool diagonal = true;  // top-left to bottom-right; false: left to right
  int periodMs = 1400;   // one sweep, ease-in-out, repeating
  // With width 0 the block takes the free width (Expanding) or what its
  // layout gives (Preferred).
  bool expanding = true;
  int minimumWidth = 0;
};

class Shimmer : public QWidget {
  Q_OBJECT
 public:
  // width 0: stretches with its layout.
  Shimmer(int width, int height, qreal radius, const ShimmerLook& look = {}, QWidget* parent = nullptr);
  bool running() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  qreal radius_;
  ShimmerLook look_;
  qreal position_ = -2;  // the band's centre, -2..2 across the block
  QVariantAnimation* anim_;
};

struct SpinnerLook {
  QColor arc;
  QColor track = Qt::transparent;
  qreal width = 0;  // 0: a tenth of the side, at least 2
  qreal inset = -1;  // from the edge to the pen's centre; <0: the width
  int spanDegrees = 100;
  int periodMs = 1000;
};

class ArcSpinner : public QWidget {
  Q_OBJECT
 public:
  ArcSpinner(int side, const SpinnerLook& look, QWidget* parent = nullptr);
  bool running() const;
  QSize sizeHint() const override { return size(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  SpinnerLook look_;
  qreal angle_ = 0;
  QVariantAnimation* anim_;
};

}  // namespace korvane::app
