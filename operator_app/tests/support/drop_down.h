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

// Fails the test function with every fault listed.
#define VERIFY_NO_FAULTS(faults) QVERIFY2((faults).isEmpty(), qPrintable((faults).join('\n')))

namespace korvane::app::testing {

// Opens the list by a press, checks that every entry it shows is drawn
// whole inside it (all of its height, its text within the width), brings
// entry `row` into view by the wheel and clicks it; afterwards the entry
// is chosen and the drop-down has the focus. `whileOpen` runs while the
// list is shown (for a picture of it).
QStringList chooseByClick(QComboBox* box, int row, const QString& what, const std::function<void()>& whileOpen = {});
// The same for the entry with that text.
QStringList chooseByClick(QComboBox* box, const QString& text, const QString& what);

// A press and a release at the point, as the pointer gives them.
void clickAt(QWidget* w, const QPoint& at);

}  // namespace korvane::app::testing
