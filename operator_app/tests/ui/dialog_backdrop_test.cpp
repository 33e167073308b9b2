// Dialogs stand inside their window on a backdrop: no window of their own,
// a click beside them closes only those that allow it, Escape closes, the
// focus starts in the first field, Tab stays inside in visual order, the
// title names the dialog, focus comes back afterwards, and a dialog goes
// with the widget that owned it.
#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "support/wait.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// A window with one focused field, as a screen would have it.
struct Window {
  QMainWindow main;
  QLineEdit* field;
  Window() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    field = new QLineEdit(page);
    field->setObjectName("pageField");
    v->addWidget(field);
    v->addStretch(1);
    main.setCentralWidget(page);
    main.resize(1200, 800);
    main.show();
    main.activateWindow();
    if (!QTest::qWaitForWindowActive(&main)) qWarning("the test window did not become active");
    field->setFocus();
  }
};

// A form with two fields and the frame's buttons.
struct Form {
  QPointer<BaseDialog> dialog;
  QLineEdit* first;
  QLineEdit* second;
  int result = -1;
  Form(QWidget* parent, bool closesOutside, const QString& title = "Form") {
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    first = new QLineEdit(content);
    second = new QLineEdit(content);
    v->addWidget(first);
    v->addWidget(second);
    auto* cancel = new DialogButton("Cancel");
    auto* save = new DialogButton("Save", [] {}, true);
    dialog = new BaseDialog(title, content, {cancel, save}, parent);
    cancel->setOnPressed([d = dialog] { d->reject(); });
    setClosesOnOutsideClick(dialog, closesOutside);
  }
  void open() {
    openDialog(dialog, [this](int r) { result = r; });
  }
};

// A click where the window shows `pos`: on whatever stands on top there.
void clickAt(QWidget* window, QPoint pos) {
  QWidget* target = window->childAt(pos);
  if (!target) target = window;
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, pos));
}

// A dialog whose controls were made in another order than they stand in,
// as dialogs that build their footer before their content are: `kind`
// "form" (a field, two fields side by side, a text area), "question" (text
// only), "picker" (two buttons that open pickers, side by side).
struct Mixed {
  QPointer<BaseDialog> dialog;
  QList<QWidget*> expectedOrder;  // Tab from the first focus round the dialog
  QWidget* first = nullptr;
  Mixed(QWidget* parent, const QString& kind) {
    auto* cancel = new DialogButton("Cancel", [] {});
    auto* main = new DialogButton("Save", [] {}, true);
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    if (kind == "form") {
      auto* notes = new QPlainTextEdit;
      notes->setTabChangesFocus(true);
      auto* right = new QLineEdit;
      auto* left = new QLineEdit;
      auto* top = new QLineEdit;
      auto* row = new QHBoxLayout;
      row->addWidget(left);
      row->addWidget(right);
      v->addWidget(new QLabel("Plate Number"));
      v->addWidget(top);
      v->addLayout(row);
      v->addWidget(notes);
      first = top;
      expectedOrder = {top, left, right, notes, cancel, main};
    } else if (kind == "question") {
      v->addWidget(new QLabel("Remove this plate from the watchlist?"));
      first = cancel;
      expectedOrder = {cancel, main};
    } else {
      auto* to = new QPushButton("To");
      auto* from = new QPushButton("From");
      auto* row = new QHBoxLayout;
      row->addWidget(from);
      row->addWidget(to);
      v->addLayout(row);
      first = from;
      expectedOrder = {from, to, cancel, main};
    }
    dialog = new BaseDialog(kind + " dialog", content, {cancel, main}, parent);
    expectedOrder << dialog->closeBox();
  }
};

bool focusInside(QWidget* dialog) {
  QWidget* f = QApplication::focusWidget();
  return f && (f == dialog || dialog->isAncestorOf(f));
}

}  // namespace

class DialogBackdropTest : public QObject {
  Q_OBJECT

 private slots:
  void standsInsideTheWindow() {
    Window w;
    Form form(w.main.centralWidget(), false);
    form.open();
    QVERIFY(waitFor([&] { return form.dialog->isVisible(); }));
    QVERIFY(!form.dialog->isWindow());
    DialogBackdrop* backdrop = DialogBackdrop::of(form.dialog);
    QVERIFY(backdrop);
    QCOMPARE(backdrop->window(), &w.main);
    QCOMPARE(backdrop->geometry(), w.main.rect());
    // Centred on the window, and no other window shown.
    QCOMPARE(form.dialog->geometry().center().x(), w.main.rect().center().x());
    for (QWidget* top : QApplication::topLevelWidgets())
      QVERIFY2(!top->isVisible() || top == &w.main, qPrintable(top->metaObject()->className()));
    QCOMPARE(openDialogs(), QList<QDialog*>{form.dialog});
    // A larger window keeps it centred.
    w.main.resize(1400, 900);
    QVERIFY(waitFor([&] { return backdrop->geometry() == w.main.rect(); }));
    QCOMPARE(form.dialog->geometry().center().x(), w.main.rect().center().x());

    form.dialog->reject();
    QCOMPARE(form.result, int(QDialog::Rejected));
    QVERIFY(openDialogs().isEmpty());
    QVERIFY(waitFor([&] { return !form.dialog; }));  // deleted on close
    QVERIFY(waitFor([&] { return w.main.findChildren<DialogBackdrop*>().isEmpty(); }));
  }

  void clickBesideTheDialog_data() {
    QTest::addColumn<bool>("closesOutside");
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("closes");
    QTest::newRow("allowed, window corner") << true << "corner" << true;
    QTest::newRow("allowed, shadow margin") << true << "margin" << true;
    QTest::newRow("allowed, on the panel") << true << "panel" << false;
    QTest::newRow("not allowed, window corner") << false << "corner" << false;
    QTest::newRow("not allowed, shadow margin") << false << "margin" << false;
  }

  void clickBesideTheDialog() {
    QFETCH(bool, closesOutside);
    QFETCH(QString, where);
    QFETCH(bool, closes);
    Window w;
    int pageClicks = 0;
    auto* under = new QPushButton("under", w.main.centralWidget());
    under->setGeometry(0, 0, 100, 40);
    under->show();
    connect(under, &QPushButton::clicked, [&] { ++pageClicks; });
    Form form(&w.main, closesOutside);
    form.open();
    QVERIFY(waitFor([&] { return form.dialog->isVisible(); }));
    DialogBackdrop* backdrop = DialogBackdrop::of(form.dialog);
    const QRect card = backdrop->cardRect();
    QVERIFY(card.isValid() && form.dialog->geometry().contains(card) && form.dialog->geometry() != card);
    const QPoint at = where == "corner" ? QPoint(20, 20)
                      : where == "margin" ? QPoint(card.center().x(), card.top() - 4)
                                          : card.center();
    clickAt(&w.main, backdrop->mapTo(&w.main, at));
    spin(30);
    QCOMPARE(form.result == QDialog::Rejected, closes);
    QCOMPARE(pageClicks, 0);  // the barrier takes the click
    if (form.dialog && form.dialog->isVisible()) form.dialog->reject();
  }

  void keyboardStaysInsideAndFocusComesBack() {
    Window w;
    QCOMPARE(QApplication::focusWidget(), w.field);
    Form form(&w.main, false);
    form.first->setFocus();  // the field the dialog wants first
    form.open();
    QVERIFY(waitFor([&] { return form.dialog->isVisible(); }));
    QCOMPARE(QApplication::focusWidget(), form.first);

    // Tab walks the dialog's controls and comes round to the first again;
    // Shift+Tab walks back the same way.
    QList<QWidget*> forward;
    for (int i = 0; i < 14; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QVERIFY2(focusInside(form.dialog), qPrintable(QApplication::focusWidget()->objectName()));
      forward << QApplication::focusWidget();
    }
    const qsizetype cycle = forward.indexOf(form.first) + 1;
    QVERIFY(cycle >= 5);  // two fields, the close box, Cancel, Save
    QCOMPARE(forward.mid(cycle, cycle), forward.mid(0, cycle));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), forward[forward.size() - 2]);

    // A screen focusing its own field meanwhile does not take focus out.
    w.field->setFocus();
    QVERIFY(waitFor([&] { return focusInside(form.dialog); }));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(form.result, int(QDialog::Rejected));
    QCOMPARE(QApplication::focusWidget(), w.field);
  }

  // Opened from the keyboard, a dialog takes the keys at once: into its
  // first field (else its first control but the close box), Tab round it as
  // it stands whatever order it was built in, and it is named by its title.
  void takesTheKeyboardInVisualOrder_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("form") << "form";
    QTest::newRow("question") << "question";
    QTest::newRow("pickers") << "picker";
  }

  void takesTheKeyboardInVisualOrder() {
    QFETCH(QString, kind);
    Window w;
    Mixed m(&w.main, kind);
    openDialog(m.dialog);
    QVERIFY(waitFor([&] { return m.dialog->isVisible(); }));
    QCOMPARE(QApplication::focusWidget(), m.first);
    QCOMPARE(QAccessible::queryAccessibleInterface(m.dialog)->text(QAccessible::Name), kind + " dialog");
    if (auto* field = qobject_cast<QLineEdit*>(m.first)) {
      QTest::keyClicks(QApplication::focusWidget(), "mx4821");
      QCOMPARE(field->text(), QStringLiteral("mx4821"));
    }

    QList<QWidget*> forward;
    for (qsizetype i = 0; i < m.expectedOrder.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      forward << QApplication::focusWidget();
    }
    QCOMPARE(forward, m.expectedOrder.mid(1) + m.expectedOrder.mid(0, 1));
    QList<QWidget*> back;
    for (qsizetype i = 0; i < m.expectedOrder.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
      back << QApplication::focusWidget();
    }
    QList<QWidget*> reversed(m.expectedOrder.crbegin(), m.expectedOrder.crend());
    QCOMPARE(back, reversed);

    // A title given later names it too.
    m.dialog->setWindowTitle("Renamed");
    QCOMPARE(QAccessible::queryAccessibleInterface(m.dialog)->text(QAccessible::Name), QStringLiteral("Renamed"));
    m.dialog->reject();
  }

  void dialogOverDialog() {
    Window w;
    Form outer(&w.main, true, "Outer");
    outer.open();
    QVERIFY(waitFor([&] { return outer.dialog->isVisible(); }));
    outer.second->setFocus();
    Form inner(outer.dialog, true, "Inner");
    inner.open();
    QVERIFY(waitFor([&] { return inner.dialog->isVisible(); }));
    QCOMPARE(openDialogs(), (QList<QDialog*>{outer.dialog, inner.dialog}));
    QVERIFY(focusInside(inner.dialog));
    // A click beside both closes the top one only.
    clickAt(&w.main, QPoint(10, 10));
    QCOMPARE(inner.result, int(QDialog::Rejected));
    QCOMPARE(outer.result, -1);
    QCOMPARE(QApplication::focusWidget(), outer.second);
    QTest::keyClick(outer.second, Qt::Key_Escape);
    QCOMPARE(outer.result, int(QDialog::Rejected));
    QCOMPARE(QApplication::focusWidget(), w.field);
  }

  void goesWithItsOwner() {
    Window w;
    auto* section = new QWidget(w.main.centralWidget());
    Form form(section, false);
    bool finished = false;
    openDialog(form.dialog, [&](int) { finished = true; });
    QVERIFY(waitFor([&] { return form.dialog && form.dialog->isVisible(); }));
    delete section;  // the page changes under the dialog
    QVERIFY(!form.dialog);
    QVERIFY(!finished);
    QVERIFY(openDialogs().isEmpty());
    QVERIFY(waitFor([&] { return w.main.findChildren<DialogBackdrop*>().isEmpty(); }));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  DialogBackdropTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "dialog_backdrop_test.moc"
