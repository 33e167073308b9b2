#pragma once
// The keyboard focus of controls that paint themselves: a thin ring in the
// primary colour along their rounded box, shown only while the focus came
// from the keyboard (Tab, Shift+Tab, arrows, shortcuts), so a click leaves
// the look as it was.
#include <QtGlobal>

class QPainter;
class QRectF;
class QWidget;

namespace korvane::app {

// Starts following how `widget` gets its focus; call once, in its constructor.
void trackKeyboardFocus(QWidget* widget);
// True while `widget` has the focus and got it from the keyboard.
bool showsKeyboardFocus(const QWidget* widget);
// The ring inside `box` (the control's rounded box, corner `radius`), drawn
// over its outer edge so nothing outside the box is touched.
void paintFocusRing(QPainter& p, const QRectF& box, qreal radius);
// Both of the above: the ring when `widget` shows keyboard focus.
void paintFocusRingIfFocused(QPainter& p, const QWidget* widget, const QRectF& box, qreal radius);

}  // namespace korvane::app
