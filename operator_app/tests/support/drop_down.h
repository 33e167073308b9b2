#pragma once
// A drop-down used as a person uses it: a press on the control opens its
// list, the wheel over the list scrolls it, a click where an entry is drawn
// chooses it. Each step that goes wrong is a fault, named by `what`; an
// empty list means none.
//
//   VERIFY_NO_FAULTS(chooseByClick(form->directionBox(), "In", "direction"));
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QPoint;
class QWidget;

// Fails the test function with every fault listed; `faults` is evaluated
// once (a second evaluation would use the control again).
#define VERIFY_NO_FAULTS(faults)                                            \
  do {                                                                      \
    const QStringList faultsFound_ = (faults);                              \
    QVERIFY2(faultsFound_.isEmpty(), qPrintable(faultsFound_.join('\n'))); \
  } while (false)

namespace korvane::app::testing {

// Opens the list by a press, checks that every entry it shows is drawn
// whole inside it (all of its height, its text within the width), brings
// entry `row` into view by the wheel and clicks it; afterwards the entry
// is chosen and the drop-down has the focus. `whileOpen` runs while the
// list is shown (for a picture of it). The drop-down's window must be the
// active one (showActive() in screen_walk.h): a list that closes before the
// click, or a window that is not active, is a fault of its own.
QStringList chooseByClick(QComboBox* box, int row, const QString& what, const std::function<void()>& whileOpen = {});
// The same for the entry with that text.
QStringList chooseByClick(QComboBox* box, const QString& text, const QString& what);

// A press and a release at the point, as the pointer gives them.
void clickAt(QWidget* w, const QPoint& at);

}  // namespace korvane::app::testing
