#pragma once
// How the wheel and the Return key reach controls, in every window
// (installed once on the application; AppTheme::apply does it):
//  - a drop-down, number box or slider takes the wheel only while it has
//    the focus; otherwise the wheel goes on to what holds it, so a form or
//    dialog scrolls past it and its value changes only on purpose. The
//    wheel never gives such a control the focus either;
//  - Return or Enter in a single-line field of a dialog presses the
//    dialog's main button (dialogMainButton), when that button is enabled.
class QWidget;

namespace korvane::app {

void installControlInput();

// The drop-down, number box or slider that `widget` is or belongs to (the
// text field inside a number box, say); null for anything else.
QWidget* wheelControl(QWidget* widget);

}  // namespace korvane::app
