/*
 * Paints only the style sheet's box and the focus ring; the child layout supplies the content and,
 * when there is one, both size answers.
 */
#include "ui/tile_button.h"

#include <QLayout>
#include <QPainter>
#include <QStyleOption>

#include "ui/focus_ring.h"

namespace korvane::app {

TileButton::TileButton(const QString& name, QWidget* parent) : QAbstractButton(parent) {
  setText(name);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Has Qt repaint as the pointer enters and leaves, so :hover rules show.
  setAttribute(Qt::WA_Hover);
  trackKeyboardFocus(this);
}

void TileButton::setBox(qreal cornerRadius, bool bordered) {
  radius_ = cornerRadius;
  bordered_ = bordered;
}

void TileButton::makeChoice() {
  setCheckable(true);
  setAutoExclusive(true);
}

QSize TileButton::sizeHint() const { return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint(); }

QSize TileButton::minimumSizeHint() const {
  return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
}

void TileButton::paintEvent(QPaintEvent*) {
  QStyleOption option;
  option.initFrom(this);
  QPainter p(this);
  // A custom paintEvent must draw PE_Widget itself, or the style sheet's box would not appear.
  style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
  paintFocusRingIfFocused(p, this, rect(), radius_, bordered_ ? kFocusInsetPastBorder : 0);
}

}  // namespace korvane::app
