#pragma once
// How assistive technology (AT-SPI on Linux) sees the application's own
// controls, beyond what Qt's widgets tell it by themselves:
//  - an icon button is named by its tooltip's text (setToolTipName);
//  - a drop-down is named by its label, not by the value it holds (Qt names
//    combo boxes by their current text on Linux; one with an accessible name
//    set here is named by that name and keeps its value as the value);
//  - a container can be a named group (the sign-in view's mode toggle);
//  - the icon inside a text field (a QLineEdit action without text) is a
//    picture, not an unnamed push button;
//  - Enter activates the focused button as Space does.
#include <QString>

class QAccessibleInterface;
class QAction;
class QWidget;

namespace korvane::app {

// Sets the tooltip and the accessible name of an icon button to the same
// text; call again when the tooltip changes.
void setToolTipName(QWidget* widget, const QString& text);

// A text field's action button (a password eye, a clear cross): its tooltip
// and its name, and reached with Tab after the field. Call again when the
// name changes.
void setFieldActionName(QAction* action, const QString& text);

// Exposes the widget as a group with the given name.
void setAccessibleGroup(QWidget* widget, const QString& name);

// For a widget whose accessible object a factory makes specially (a table,
// a toast), called once the widget can tell which kind it is: while
// assistive technology listens, Qt may have made and kept a plain object
// while QWidget's constructor set the parent. One that `isRight` refuses is
// dropped, so the next question gets the right kind.
void dropStaleAccessible(QWidget* widget, bool (*isRight)(QAccessibleInterface*));

// Installs the above on the application (once; the main window does it):
// the interfaces for drop-downs, groups and field icons, and Enter and Return
// on a focused button clicking it as Space does.
void installAccessibility();

}  // namespace korvane::app
