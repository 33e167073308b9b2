/*
 * Gives widgets the roles, names, values and keyboard behaviour that assistive technology and
 * keyboard users rely on. installAccessibility() registers a factory, which Qt asks for the
 * accessible interface of a widget, and an application-wide filter that lets Enter press the
 * focused button. The set... functions prepare single widgets, and the factory's choice depends on
 * the names and the property they set. Qt caches an interface once it is made, so names and marks
 * belong before the first query; dropStaleAccessible() discards one that was made too early. The
 * remaining functions choose tab stops and initial focus.
 */
#include "ui/accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

namespace korvane::app {
namespace {

// Links setAccessibleGroup(), which sets this property, to factory(), which reads it.
const char* const kGroupProperty = "korvaneAccessibleGroup";

// A drop-down named by its label; its value is the current text.
class NamedComboBox : public QAccessibleWidget {
 public:
  explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return combo()->currentText();
    return QAccessibleWidget::text(t);
  }
  // Its list, as Qt's own combo box interface offers it: the items and the chosen one.
  int childCount() const override { return combo()->view() ? 1 : 0; }
  // The list view is the sole child, so any index but 0 gives null.
  QAccessibleInterface* child(int index) const override {
    return index == 0 && combo()->view() ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
  }
  // Compares the underlying objects, so any interface that stands for the list view is recognised.
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && combo()->view() && child->object() == combo()->view() ? 0 : -1;
  }
  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (combo()->isEnabled()) names.prepend(showMenuAction());
    return names;
  }
  void doAction(const QString& action) override {
    // A press opens the list too, so clients that know just the press action can use the box.
    if (action == showMenuAction() || action == pressAction())
      combo()->showPopup();
    else
      QAccessibleWidget::doAction(action);
  }

 private:
  // The cast holds because the constructor accepts nothing but a QComboBox.
  QComboBox* combo() const { return static_cast<QComboBox*>(object()); }
};

// A named group; its value is the option checked in it.
class OptionGroup : public QAccessibleWidget {
 public:
  explicit OptionGroup(QWidget* w) : QAccessibleWidget(w, QAccessible::Grouping) {}

  QString text(QAccessible::Text t) const override {
    // Searches all descendants, so options may sit in nested layouts or containers. An accessible
    // name wins over the button text, which may be empty on icon buttons.
    if (t != QAccessible::Value) return QAccessibleWidget::text(t);
    // One option is checked at most; one being replaced is unchecked first.
    for (auto* b : widget()->findChildren<QAbstractButton*>())
      if (b->isCheckable() && b->isChecked())
        return b->accessibleName().isEmpty() ? b->text() : b->accessibleName();
    return QString();
  }
};

// Qt calls this with the widget's class name and then with those of its base classes until a
// factory answers. Null means "not ours" and leaves the widget to the other factories.
QAccessibleInterface* factory(const QString& className, QObject* object) {
  if (className == QLatin1String("QComboBox")) {
    auto* box = qobject_cast<QComboBox*>(object);
    // Editable or unnamed boxes keep Qt's own interface.
    if (box && !box->isEditable() && !box->accessibleName().isEmpty()) return new NamedComboBox(box);
    return nullptr;
  }
  if (className == QLatin1String("QLineEditIconButton")) {
    // A field's icon without text is decoration; actions with text (the
    // password eye, a clear cross) stay buttons named by it.
    auto* button = qobject_cast<QToolButton*>(object);
    if (button && (!button->defaultAction() || button->defaultAction()->text().isEmpty()))
      return new QAccessibleWidget(button, QAccessible::Graphic);
    return nullptr;
  }
  const bool plain = className == QLatin1String("QWidget") || className == QLatin1String("QFrame");
  if (auto* w = qobject_cast<QWidget*>(object); plain && w && w->property(kGroupProperty).toBool())
    return new OptionGroup(w);
  return nullptr;
}

class EnterActivates : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Enter on the number pad carries the keypad modifier, so that one is ignored. Ctrl+Enter and
    // the like pass through untouched.
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled()) return false;
    button->click();
    // Consuming the key keeps it from also triggering a dialog's default button. The button is not
    // touched after click(), whose handlers may have deleted it.
    return true;
  }
};

}  // namespace

void setToolTipName(QWidget* widget, const QString& text) {
  widget->setToolTip(text);
  widget->setAccessibleName(text);
}

// The text also makes factory() keep the field's icon a button instead of a graphic. Call this
// after the action was added to the field, since the loop reaches just the buttons that exist by
// then.
void setFieldActionName(QAction* action, const QString& text) {
  action->setToolTip(text);
  action->setText(text);
  for (QObject* o : action->associatedObjects())
    if (auto* b = qobject_cast<QToolButton*>(o)) b->setFocusPolicy(Qt::TabFocus);
}

void setAccessibleGroup(QWidget* widget, const QString& name) {
  widget->setProperty(kGroupProperty, true);
  widget->setAccessibleName(name);
}

namespace {

// Collects the direct children of the same parent that exclude one another; an option without a
// parent stands alone.
QList<QAbstractButton*> optionsBeside(QAbstractButton* option) {
  QList<QAbstractButton*> out;
  if (!option->parentWidget()) return {option};
  for (auto* b : option->parentWidget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
    if (b->isCheckable() && b->autoExclusive()) out << b;
  return out;
}

// Makes a group a single tab stop. With the second of three options checked, Tab reaches that one
// and the other two take focus by click.
void fixOptionTabStops(QAbstractButton* option) {
  const QList<QAbstractButton*> options = optionsBeside(option);
  bool anyChecked = false;
  for (auto* b : options) anyChecked = anyChecked || b->isChecked();
  // With none chosen yet, every option stays reachable.
  for (auto* b : options)
    b->setFocusPolicy(!anyChecked || b->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

// Focus on the window itself or on a container around the page does not count. Focus inside the
// page does, so a field the user is already in keeps it.
bool focusIsShownElsewhere(QWidget* page) {
  QWidget* f = page->window()->focusWidget();
  return f && f->isVisible() && f != page->window() && !f->isAncestorOf(page);
}

class FocusOnShow : public QObject {
 public:
  FocusOnShow(QWidget* page, std::function<QWidget*()> first) : QObject(page), first_(std::move(first)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched == parent()) focusFirst(static_cast<QWidget*>(watched), first_);
    return false;
  }

 private:
  std::function<QWidget*()> first_;
};

}  // namespace

// Call it for each option of a group: a change in any of them then updates all of them.
void setOptionTabStop(QAbstractButton* option) {
  QObject::connect(option, &QAbstractButton::toggled, option, [option] { fixOptionTabStops(option); });
  fixOptionTabStops(option);
}

// The focus chain is a ring through the whole window, so widgets outside are skipped and the walk
// ends back at the start. Visibility is judged relative to the window, which works before the
// window is shown.
QWidget* firstTabStop(QWidget* within) {
  QWidget* start = within;
  for (QWidget* w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain()) {
    if (!within->isAncestorOf(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isVisibleTo(within->window()) && w->isEnabled())
      return w;
  }
  return nullptr;
}

void focusFirst(QWidget* page, std::function<QWidget*()> first) {
  // Runs once control returns to the event loop, when the page has finished showing. The target is
  // looked up only then, and a page that was hidden or deleted meanwhile is left alone.
  QTimer::singleShot(0, page, [p = QPointer<QWidget>(page), first = std::move(first)] {
    if (!p || !p->isVisible() || focusIsShownElsewhere(p)) return;
    QWidget* target = first ? first() : nullptr;
    if (target && target->isVisible() && target->isEnabled()) target->setFocus(Qt::OtherFocusReason);
  });
}

void focusOnShow(QWidget* page, std::function<QWidget*()> first) {
  // The filter is a child of the page and is deleted with it.
  page->installEventFilter(new FocusOnShow(page, std::move(first)));
}

void dropStaleAccessible(QWidget* widget, bool (*isRight)(QAccessibleInterface*)) {
  if (!QAccessible::isActive()) return;
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  // Removing the cached interface makes the next query go through the factories again.
  if (iface && !isRight(iface)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

void installAccessibility() {
  static QPointer<QObject> filter;
  // Repeated calls do nothing while the filter lives. It belongs to the application object, so the
  // pointer becomes null when that object is destroyed.
  if (filter || !qApp) return;
  // Factories installed last are asked first: this one goes after the
  // widgets' own, which the application object installs.
  QAccessible::installFactory(factory);
  filter = new EnterActivates(qApp);
  qApp->installEventFilter(filter);
}

}  // namespace korvane::app
