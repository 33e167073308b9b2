#include "ui/control_input.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include "ui/base_dialog.h"

namespace korvane::app {
namespace {

bool isWheelControl(const QWidget* w) {
  if (qobject_cast<const QScrollBar*>(w)) return false;  // a scroll bar is how a form scrolls
  return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QAbstractSlider*>(w);
}

// Text typed on one line: a text field (also the one inside a number box or
// an editable drop-down) or a number box.
bool isSingleLineField(const QWidget* w) {
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return !e->isReadOnly();
  if (auto* s = qobject_cast<const QAbstractSpinBox*>(w)) return !s->isReadOnly();
  if (auto* c = qobject_cast<const QComboBox*>(w)) return c->isEditable();
  return false;
}

QDialog* owningDialog(QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto* d = qobject_cast<QDialog*>(p)) return d;
  return nullptr;
}

// The wheel over `control` as it would have gone had the control ignored
// it: to each widget holding it, outwards, until one takes it (the form's
// scroll area) or the window is reached.
void passOn(QWidget* control, const QWheelEvent& wheel) {
  QPointF at = wheel.position();
  for (QWidget* w = control; !w->isWindow() && !w->testAttribute(Qt::WA_NoMousePropagation);) {
    at += w->pos();
    w = w->parentWidget();
    if (!w) return;
    QWheelEvent copy(at, wheel.globalPosition(), wheel.pixelDelta(), wheel.angleDelta(), wheel.buttons(),
                     wheel.modifiers(), wheel.phase(), wheel.inverted(), wheel.source(), wheel.pointingDevice());
    QCoreApplication::sendEvent(w, &copy);
    if (copy.isAccepted()) return;
  }
}

class ControlInput : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!o->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(o);
    switch (e->type()) {
      case QEvent::Polish:
        // A wheel would otherwise hand such a control the focus, and with it the wheel.
        if (isWheelControl(w) && w->focusPolicy() == Qt::WheelFocus) w->setFocusPolicy(Qt::StrongFocus);
        return false;
      case QEvent::Wheel: {
        QWidget* control = wheelControl(w);
        if (!control || control->hasFocus()) return false;
        passOn(control, *static_cast<QWheelEvent*>(e));
        return true;
      }
      case QEvent::KeyPress:
        return pressMainButton(w, static_cast<QKeyEvent*>(e));
      default:
        return false;
    }
  }

 private:
  // Return from a field reaches its dialog once the field has done with it
  // (a number box takes in the typed value first); a field that used the
  // key itself (a completion accepted) keeps it.
  static bool pressMainButton(QWidget* w, QKeyEvent* key) {
    auto* dialog = qobject_cast<QDialog*>(w);
    if (!dialog || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier))
      return false;
    QWidget* field = QApplication::focusWidget();
    if (!isSingleLineField(field) || owningDialog(field) != dialog) return false;
    QPushButton* main = dialogMainButton(dialog);
    if (!main) return false;
    if (main->isEnabled()) main->click();
    key->accept();
    return true;
  }
};

}  // namespace

QWidget* wheelControl(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (qobject_cast<QScrollBar*>(w)) return nullptr;
    if (isWheelControl(w)) return w;
    if (w->isWindow()) break;
  }
  return nullptr;
}

void installControlInput() {
  static QPointer<QObject> filter;
  if (filter || !qApp) return;
  filter = new ControlInput(qApp);
  qApp->installEventFilter(filter);
}

}  // namespace korvane::app
