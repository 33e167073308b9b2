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
//  - Enter activates the focused button as Space does;
//  - a group of options (setAccessibleGroup) tells its checked option as its
//    value, and Tab enters it at that option (setOptionTabStop);
//  - a page that opens puts the keyboard focus on its first control
//    (focusOnShow), so a screen reader starts there and so does Tab.
#include <QString>

#include <functional>

class QAbstractButton;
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

// Exposes the widget as a group with the given name; its value is the text
// of the checked button among its children, if any.
void setAccessibleGroup(QWidget* widget, const QString& name);

// Options of one choice (checkable, auto-exclusive buttons of one parent):
// only the checked one is a Tab stop, as with radio buttons, so Tab lands on
// the chosen option and the arrows move the choice. Call for every option;
// it follows later changes of the choice.
void setOptionTabStop(QAbstractButton* option);

// The first control of `within` that Tab reaches: visible, enabled, taking
// Tab, in the order of the window's focus chain. Null when there is none.
QWidget* firstTabStop(QWidget* within);

// Puts the keyboard focus on what `first` answers (a page's first field or
// control) once the event loop has shown it, unless the window's focus is
// somewhere shown already (a control of the page, a dialog over it).
void focusFirst(QWidget* page, std::function<QWidget*()> first);
// The same each time `page` is shown.
void focusOnShow(QWidget* page, std::function<QWidget*()> first);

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
