#pragma once
// Keyboard focus made visible: a thin ring in the primary colour along a
// control's rounded box, shown only while the focus came from the keyboard
// (Tab, Shift+Tab, arrows, shortcuts), so a click leaves the look as it was.
//
// Controls that paint themselves draw the ring in their paintEvent
// (trackKeyboardFocus + paintFocusRingIfFocused). Every other button,
// drop-down, slider, tab bar, list, table and scroll area that takes the
// focus gets it from installFocusRings(), painted over the control after it
// painted itself (a list's over its viewport, a scroll area's on a layer
// over its content); its corner radius is the
// control's own style sheet's border-radius, or the "focusRingRadius"
// property. Text fields show their focus by their border (the theme's
// :focus rule), on a click as well.
#include <QtGlobal>

class QPainter;
class QRectF;
class QWidget;

namespace korvane::app {

// Starts following how `widget` gets its focus and marks it as painting its
// own ring; call once, in its constructor.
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

// The ring on every control that does not paint its own (installed once on
// the application; AppTheme::apply does it). Past any border, and with a
// dark line inside the primary one, so it shows on a filled primary button
// as well as on the dark surfaces.
void installFocusRings();
// Whether installFocusRings() paints a ring over `widget` while it shows
// keyboard focus.
bool getsFocusRing(const QWidget* widget);

// Past a 1 px border and a 2 px gap.
inline constexpr qreal kFocusInsetPastBorder = 3;

}  // namespace korvane::app
