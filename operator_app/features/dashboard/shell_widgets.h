#pragma once
// Small widgets the shell's screens share: a spinning progress ring and a
// one-line label that cuts its text with an ellipsis.
#include <QColor>
#include <QLabel>
#include <QWidget>

class QVariantAnimation;

namespace korvane::app::shell {

class BusyRing : public QWidget {
  Q_OBJECT
 public:
  explicit BusyRing(int side = 36, QColor colour = QColor(0xFF22C55E), QWidget* parent = nullptr);
  QSize sizeHint() const override { return {side_, side_}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  int side_;
  QColor colour_;
  qreal phase_ = 0;
  QVariantAnimation* spin_;
};

class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace korvane::app::shell
