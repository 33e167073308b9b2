#include "support/drop_down.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include "support/wait.h"

namespace korvane::app::testing {
namespace {

// One notch of the wheel, downwards, over the point of `w`.
void wheelDown(QWidget* w, const QPoint& at) {
  QWheelEvent wheel(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &wheel);
  QCoreApplication::processEvents();
}

// Where the list draws entry `row`, in its viewport.
QRect entryRect(QComboBox* box, int row) {
  return box->view()->visualRect(box->model()->index(row, box->modelColumn()));
}

// All of its height inside the list (an entry's rectangle may run past the
// list's right edge, where nothing of it is drawn).
bool tallEnough(const QRect& port, const QRect& r) {
  return !r.isEmpty() && r.top() >= port.top() && r.bottom() <= port.bottom();
}

// Which window holds the activation, for a fault's text.
QString activationText() {
  const QWidget* active = QApplication::activeWindow();
  const QString state =
      QGuiApplication::applicationState() == Qt::ApplicationActive ? QStringLiteral("active") : QStringLiteral("inactive");
  return QStringLiteral("application %1, active window %2")
      .arg(state, active ? u'"' + active->objectName() + u'"' : QStringLiteral("none"));
}

}  // namespace

void clickAt(QWidget* w, const QPoint& at) {
  QTest::mousePress(w, Qt::LeftButton, {}, at);
  QTest::mouseRelease(w, Qt::LeftButton, {}, at, 40);
}

QStringList chooseByClick(QComboBox* box, int row, const QString& what, const std::function<void()>& whileOpen) {
  QStringList faults;
  const auto fault = [&](const QString& text) { faults << what + QStringLiteral(": ") + text; };
  if (!box || row < 0 || row >= box->count()) {
    fault(QStringLiteral("no entry %1 to choose").arg(row));
    return faults;
  }
  // Qt closes every open list when the application turns inactive, as on a
  // desktop when the operator switches to another program: the list is only
  // used from a window that holds the activation.
  if (!box->window()->isActiveWindow()) {
    fault(QStringLiteral("its window \"%1\" is not the active one (%2); show it active before the press")
              .arg(box->window()->objectName(), activationText()));
    return faults;
  }
  // The list closed by something other than the click, and why, when known
  // (the application was active at the press).
  const auto closedEarly = [&](const QString& when) {
    const bool turnedInactive = QGuiApplication::applicationState() != Qt::ApplicationActive;
    fault(QStringLiteral("the list closed %1, before the click%2")
              .arg(when, turnedInactive ? QStringLiteral(": the application turned inactive (") + activationText() + u')'
                                        : QString()));
  };

  clickAt(box, box->rect().center());
  QAbstractItemView* view = box->view();
  if (!waitFor([&] { return view->isVisible(); }, 3000)) {
    fault(QStringLiteral("no list opened on a press"));
    return faults;
  }
  // A release soon after the opening press is taken for that press's own.
  spin(QApplication::doubleClickInterval() + 150);
  if (!view->isVisible()) {
    closedEarly(QStringLiteral("in the wait after it opened"));
    return faults;
  }
  const QRect port = view->viewport()->rect();
  const int shows = std::min(box->count(), box->maxVisibleItems());
  for (int i = 0; i < shows; ++i) {
    const QRect r = entryRect(box, i);
    const int textEnd = r.left() + view->fontMetrics().horizontalAdvance(box->itemText(i));
    if (!tallEnough(port, r) || r.left() < port.left() || textEnd > port.right())
      fault(QStringLiteral("entry %1 \"%2\" drawn at %3,%4 %5x%6 outside its list of %7x%8")
                .arg(i)
                .arg(box->itemText(i))
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height())
                .arg(port.width())
                .arg(port.height()));
  }
  const QRect onScreen(view->mapToGlobal(port.topLeft()), port.size());
  if (!box->screen()->geometry().contains(onScreen)) fault(QStringLiteral("the list runs off the screen"));
  if (whileOpen) whileOpen();
  for (int notch = 0; notch < box->count() && !tallEnough(port, entryRect(box, row)); ++notch)
    wheelDown(view->viewport(), port.center());
  const QRect target = entryRect(box, row);
  if (!tallEnough(port, target)) {
    fault(QStringLiteral("the wheel did not bring \"%1\" into view").arg(box->itemText(row)));
    box->hidePopup();
    return faults;
  }
  if (!view->isVisible()) {
    closedEarly(QStringLiteral("while its entry was brought into view"));
    return faults;
  }
  clickAt(view->viewport(), target.center());
  if (!waitFor([&] { return !view->isVisible(); }, 3000)) {
    fault(QStringLiteral("the list stayed open after a click on an entry"));
    box->hidePopup();
  }
  if (box->currentIndex() != row)
    fault(QStringLiteral("a click on \"%1\" left \"%2\"").arg(box->itemText(row), box->currentText()));
  // Its window's focus, whether or not that window is the active one.
  if (box->window()->focusWidget() != box) fault(QStringLiteral("the drop-down used by the pointer has no focus"));
  return faults;
}

QStringList chooseByClick(QComboBox* box, const QString& text, const QString& what) {
  const int row = box ? box->findText(text) : -1;
  if (row < 0) return {what + QStringLiteral(": no entry \"") + text + u'"'};
  return chooseByClick(box, row, what);
}

}  // namespace korvane::app::testing
