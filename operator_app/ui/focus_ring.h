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
// The ring inside `box` (the control's rounded box, corner `radius`), so
// nothing outside the box is touched. At `inset` 0 it runs along the box's
// edge; a box with a border of its own (which may already be the primary
// colour) takes kFocusInsetPastBorder: the ring then runs inside the border
// with a gap, and reads as focus rather than as a thicker border.
void paintFocusRing(QPainter& p, const QRectF& box, qreal radius, qreal inset = 0);
// Both of the above: the ring when `widget` shows keyboard focus.
void paintFocusRingIfFocused(QPainter& p, const QWidget* widget, const QRectF& box, qreal radius, qreal inset = 0);

// Past a 1 px border and a 2 px gap.
inline constexpr qreal kFocusInsetPastBorder = 3;

}  // namespace korvane::app
