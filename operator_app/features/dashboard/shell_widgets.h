#pragma once
// Small widgets the shell's screens share: a spinning progress ring and a
// one-line label that cuts its text with an ellipsis.
#include <QColor>
#include <QLabel>
#include <QWidget>

#include "ui/shimmer.h"

namespace korvane::app::shell {

// The shared turning arc over a faint track of its colour.
class BusyRing : public ArcSpinner {
  Q_OBJECT
 public:
  explicit BusyRing(int side = 36, QColor colour = QColor(0xFF22C55E), QWidget* parent = nullptr);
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
