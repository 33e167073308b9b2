// The application as assistive technology and a keyboard-only user meet it,
// in a real window against the real server, with the AT-SPI bridge on (the
// test runs itself on a private D-Bus session bus, where the accessibility
// bus starts on demand).
//
// screens(): the accessibility tree of every main screen and dialog (the
// interfaces the AT-SPI bridge serves) has no enabled control without a
// name, no drop-down named by its value, no control the keyboard cannot
// reach, and nothing a pointer can tap that is not a control. Every dialog
// is named by its title, opens with the focus in its first field (or first
// control), is walked round with Tab in the order its controls stand, and
// shows on every stop that it has the keyboard's focus. The sign-in view,
// the settings page and the dialogs are also read from another process over
// the accessibility bus (atspi_tree.py), as a screen reader reads them. On
// every screen and dialog each Tab stop has a name and shows a ring; the
// export dialog's date choice is entered at its chosen mode; in the date
// picker only the control with the focus is told focused; after signing in
// the focus is on the screen's first control.
// focusAfterSigningOutAndIn(): after signing out the sign-in page has the
// focus in its first field, and after signing in again the screen's first
// control has it.
// keyboardRoad(): a watchlist plate added, a detection log exported as CSV
// and the alert mode switched with key presses only; the app bar's and a
// camera card's buttons show a ring when reached with Tab, none on a click.
//
// Pictures of the sign-in view, the settings page, every dialog and focused
// buttons go to the artefact folder (a11y_*.png).
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <unistd.h>

#include "features/analytics/analytics_screen.h"
#include "features/analytics/export_dialog.h"
#include "features/analytics/filter_bar.h"
#include "features/analytics/log_table.h"
#include "features/auth/register_login_screen.h"
#include "features/cameras/camera_dialogs.h"
#include "features/cameras/camera_list_state.h"
#include "features/cameras/cameras_screen.h"
#include "features/dashboard/dashboard_layout.h"
#include "features/dwell/dwell_dialogs.h"
#include "features/dwell/dwell_screen.h"
#include "features/dwell/dwell_tabs.h"
#include "features/notifications/notifications_screen.h"
#include "features/settings/setting_screen.h"
#include "features/shell/shell_seed.h"
#include "features/watchlist/alert_config_state.h"
#include "features/watchlist/watchlist_actions.h"
#include "features/watchlist/watchlist_dialogs.h"
#include "features/watchlist/watchlist_screen.h"
#include "features/watchlist/watchlist_state.h"
#include "support/downloads_home.h"
#include "support/log_seed.h"
#include "support/screen_walk.h"
#include "support/screenshot.h"
#include "support/server_process.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"
#include "ui/focus_ring.h"
#include "ui/main_window.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

const QString kUser = QStringLiteral("keyboard_op");
const QString kPassword = QStringLiteral("gate-secret");

QTemporaryDir& home() {
  static QTemporaryDir dir;
  return dir;
}

bool interactive(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonDropGrid:
    case QAccessible::Link:
    case QAccessible::PageTab:
      return true;
    default:
      return false;
  }
}

QString describe(QAccessibleInterface* iface) {
  QObject* o = iface->object();
  QString where;
  for (QObject* p = o; p; p = p->parent())
    if (!p->objectName().isEmpty()) {
      where = p->objectName();
      break;
    }
  return QStringLiteral("%1 [%2, role %3, in %4]")
      .arg(iface->text(QAccessible::Name), o ? QString::fromLatin1(o->metaObject()->className()) : QString("?"))
      .arg(int(iface->role()))
      .arg(where);
}

// The faults of one accessibility tree: enabled controls without a name,
// drop-downs named by their value, controls the keyboard cannot reach.
void walk(QAccessibleInterface* iface, QStringList* faults, QSet<QObject*>* seen, int depth = 0) {
  if (!iface || !iface->isValid() || depth > 80) return;
  if (QObject* o = iface->object()) {
    if (seen->contains(o)) return;
    seen->insert(o);
  }
  const QAccessible::State state = iface->state();
  if (state.invisible) return;
  if (interactive(iface->role()) && !state.disabled) {
    const QString name = iface->text(QAccessible::Name).trimmed();
    if (name.isEmpty())
      *faults << "no name: " + describe(iface);
    else if (iface->role() == QAccessible::ComboBox && name == iface->text(QAccessible::Value).trimmed())
      *faults << "named by its value: " + describe(iface);
    if (!state.focusable && !state.readOnly) *faults << "not focusable: " + describe(iface);
  }
  for (int i = 0; i < iface->childCount(); ++i) walk(iface->child(i), faults, seen, depth + 1);
}

bool isControl(QWidget* w) {
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
  return i && interactive(i->role());
}

// A widget a pointer can tap (its cursor says so) that is not a control,
// lies inside none and holds none doing its job from the keyboard (a log
// row's "View Details", a notification's "Mark read").
void tappables(QWidget* root, QStringList* faults) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible() || !w->isEnabled() || w->cursor().shape() != Qt::PointingHandCursor) continue;
    if (!w->testAttribute(Qt::WA_SetCursor)) continue;  // inherited from a parent
    bool control = false;
    for (QWidget* p = w; p && p != root->parentWidget() && !control; p = p->parentWidget()) control = isControl(p);
    for (QWidget* c : w->findChildren<QWidget*>())
      control = control || (c->isVisible() && c->isEnabled() && c->focusPolicy() != Qt::NoFocus && isControl(c));
    if (!control)
      *faults << QStringLiteral("tappable but no control: %1 (%2)").arg(w->objectName(), w->metaObject()->className());
  }
}

// Every visible window's faults (dialogs may be windows of their own).
QStringList faults() {
  QStringList out;
  QSet<QObject*> seen;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    walk(QAccessible::queryAccessibleInterface(w), &out, &seen);
    tappables(w, &out);
  }
  out.removeDuplicates();
  return out;
}

QString widgetText(QWidget* w) {
  if (!w) return QStringLiteral("nothing");
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
  return QStringLiteral("%1 \"%2\" (%3)")
      .arg(QString::fromLatin1(w->metaObject()->className()), i ? i->text(QAccessible::Name) : QString(),
           w->objectName());
}

QImage look(QWidget* w) { return w->grab().toImage(); }
// Its top edge, where a ring or a focus border runs and a text caret does not.
QImage edge(QWidget* w) { return look(w).copy(0, 0, w->width(), 8); }

// Where `w` stands in `dialog`.
QRect boxIn(QWidget* w, QWidget* dialog) { return QRect(w->mapTo(dialog, QPoint(0, 0)), w->size()); }

// Tab (forwards) from wherever the focus is until `target` has it.
bool tabTo(QWidget* target, int limit = 400) {
  waitFor([&] { return target->isVisible(); }, 5000);  // shown once the event loop ran
  QStringList visited;
  for (int i = 0; i < limit; ++i) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == target) return true;
    if (!focus) focus = QApplication::activeWindow();
    if (!focus) break;
    if (visited.size() < 80)
      visited << QStringLiteral("%1(%2)").arg(focus->metaObject()->className(), focus->objectName());
    QTest::keyClick(focus, Qt::Key_Tab);
    QCoreApplication::processEvents();
  }
  if (QApplication::focusWidget() == target) return true;
  qWarning().noquote() << "Tab never reached" << target->metaObject()->className() << target->objectName()
                       << "; visited:" << visited.join(' ');
  return false;
}

void press(int key) {
  QWidget* focus = QApplication::focusWidget();
  QVERIFY(focus);
  QTest::keyClick(focus, Qt::Key(key));
}

void type(const QString& text) {
  QWidget* focus = QApplication::focusWidget();
  QVERIFY(focus);
  QTest::keyClicks(focus, text);
}

}  // namespace

class AccessibilityWTest : public QObject {
  Q_OBJECT
  ServerProcess server_;
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<MainWindow> window_;

  DashboardLayout* dashboard() const { return qobject_cast<DashboardLayout*>(window_->currentPage()); }

  // Every screen is walked; the faults of all of them are reported at the end.
  QStringList faults_;

  void checkTree(const char* screen) {
    spin(300);  // fades and slides done
    for (const QString& f : faults()) faults_ << QStringLiteral("%1: %2").arg(QLatin1String(screen), f);
  }
  void expect(bool holds, const QString& what) {
    if (!holds) faults_ << what;
  }

  // A dialog as it opens: its tree, its name (its title), the focus in
  // `first`; then once round with Tab: the stops in the order they stand
  // (top to bottom, left to right in a row; the footer's actions last, in
  // their order), each showing that it has the keyboard's focus, and back
  // to `first`. Also read from outside with `outside` expected there.
  void checkDialog(const char* what, QDialog* d, QWidget* first, QStringList outside = {}) {
    const QString name = QLatin1String(what);
    checkTree(what);
    shot(d->window(), "a11y_dialog_" + QString(name).replace(' ', '_'));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(d);
    expect(iface->role() == QAccessible::Dialog && !d->windowTitle().isEmpty() &&
               iface->text(QAccessible::Name) == d->windowTitle(),
           QStringLiteral("%1: named \"%2\", titled \"%3\"").arg(name, iface->text(QAccessible::Name), d->windowTitle()));
    expect(first && QApplication::focusWidget() == first,
           QStringLiteral("%1: focus on opening in %2, not in %3")
               .arg(name, widgetText(QApplication::focusWidget()), widgetText(first)));
    readFromOutside(what, QStringList{"dialog:" + d->windowTitle()} + outside);

    QList<QWidget*> stops;
    QHash<QWidget*, QImage> focused, plain;
    QWidget* start = QApplication::focusWidget();
    for (int i = 0; i < 80; ++i) {
      QWidget* at = QApplication::focusWidget();
      if (!at || (at != d && !d->isAncestorOf(at))) {
        faults_ << QStringLiteral("%1: Tab left the dialog for %2").arg(name, widgetText(at));
        return;
      }
      if (i > 0) focused[at] = edge(at);  // reached with Tab
      if (auto* b = qobject_cast<DialogButton*>(at); b && b->isPrimary() && i > 0)
        shot(d->window(), "a11y_dialog_" + QString(name).replace(' ', '_') + "_main_focus");
      if (i > 0 && at == start) break;
      stops << at;
      QTest::keyClick(at, Qt::Key_Tab);
      QCoreApplication::processEvents();
      plain[at] = edge(at);
    }
    if (QApplication::focusWidget() != start) {
      faults_ << QStringLiteral("%1: Tab does not come round to the first focus").arg(name);
      return;
    }
    for (QWidget* w : stops) {
      expect(focused.value(w) != plain.value(w),
             QStringLiteral("%1: no visible keyboard focus on %2").arg(name, widgetText(w)));
      expect(named(w), QStringLiteral("%1: a Tab stop without a name: %2").arg(name, widgetText(w)));
    }

    // The order they stand in, from the topmost stop (the close box).
    qsizetype top = 0;
    for (qsizetype i = 1; i < stops.size(); ++i)
      if (boxIn(stops[i], d).top() < boxIn(stops[top], d).top()) top = i;
    const QList<QWidget*> order = stops.mid(top) + stops.mid(0, top);
    QStringList walked;
    for (QWidget* w : order) walked << widgetText(w);
    for (qsizetype i = 1; i < order.size(); ++i) {
      const QRect a = boxIn(order[i - 1], d), b = boxIn(order[i], d);
      const bool above = b.bottom() < a.top();
      const bool leftInRow = b.center().y() >= a.top() && b.center().y() <= a.bottom() && b.right() <= a.left();
      expect(!above && !leftInRow, QStringLiteral("%1: Tab goes back from %2 to %3; order: %4")
                                       .arg(name, widgetText(order[i - 1]), widgetText(order[i]), walked.join(", ")));
    }
    if (auto* b = qobject_cast<BaseDialog*>(d)) {
      QList<QWidget*> actions;
      for (QWidget* a : b->actions())
        if (a->isVisible() && a->isEnabled()) actions << a;
      expect(order.mid(order.size() - actions.size()) == actions,
             QStringLiteral("%1: the footer's actions are not the last stops; order: %2").arg(name, walked.join(", ")));
      expect(order.value(0) == b->closeBox(),
             QStringLiteral("%1: the close box does not stand first; order: %2").arg(name, walked.join(", ")));
    }
  }

  // The dashboard opens on Cameras: the focus on its app bar's first
  // control, so the first Tab goes on to "Add Camera", not to the side panel.
  void expectFocusOnFirstControl(const char* when) {
    const QString name = QLatin1String(when);
    auto* actions = dashboard() ? dashboard()->findChild<CameraActions*>() : nullptr;
    QVERIFY(actions);
    expect(waitFor([&] { return QApplication::focusWidget() == actions->refreshButton(); }),
           QStringLiteral("%1: the focus is on %2, not on Refresh").arg(name, widgetText(QApplication::focusWidget())));
    readFromOutside(when, {"focused:push button:Refresh"});
    if (QApplication::focusWidget() != actions->refreshButton()) return;
    press(Qt::Key_Tab);
    expect(QApplication::focusWidget() == actions->addButton(),
           QStringLiteral("%1: the first Tab goes to %2").arg(name, widgetText(QApplication::focusWidget())));
  }

  static bool named(QWidget* w) {
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    return i && !i->text(QAccessible::Name).trimmed().isEmpty();
  }

  // Every Tab stop of `within`, in the window's focus chain: it has a name
  // and shows that it has the keyboard's focus when reached with Tab.
  void checkTabStops(const char* screen, QWidget* within) {
    const QString name = QLatin1String(screen);
    QList<QWidget*> stops;
    QWidget* top = within->window();
    for (QWidget* w = top->nextInFocusChain(); w && w != top; w = w->nextInFocusChain())
      if (within->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isVisible() &&
          w->isEnabled())
        stops << w;
    expect(!stops.isEmpty(), name + ": no Tab stop");
    QPointer<QWidget> before = QApplication::focusWidget();
    for (QWidget* w : stops) {
      expect(named(w), QStringLiteral("%1: a Tab stop without a name: %2").arg(name, widgetText(w)));
      w->clearFocus();  // one that has the focus already (from a click) gets it anew
      w->setFocus(Qt::TabFocusReason);
      QCoreApplication::processEvents();
      const QImage ring = edge(w);
      w->clearFocus();
      QCoreApplication::processEvents();
      expect(ring != edge(w), QStringLiteral("%1: no visible keyboard focus on %2").arg(name, widgetText(w)));
    }
    if (before) before->setFocus(Qt::OtherFocusReason);
  }

  // The tree as a screen reader reads it, over the accessibility bus from
  // another process: no unnamed control, and the expected ones there
  // ("<role>:<name>[:checked|:unchecked]", AT-SPI role names).
  void readFromOutside(const char* screen, const QStringList& expected) {
    QProcess reader;
    reader.setProcessChannelMode(QProcess::MergedChannels);
    reader.start(QStringLiteral(KORVANE_PYTHON),
                 QStringList{QStringLiteral(KORVANE_SOURCE_DIR) + "/operator_app/tests/ui/atspi_tree.py",
                             QGuiApplication::applicationDisplayName()} +
                     expected);
    // The bridge answers from this thread's event loop.
    QVERIFY(waitFor([&] { return reader.state() == QProcess::NotRunning; }, 60000));
    const QString out = QString::fromUtf8(reader.readAll());
    qInfo().noquote() << screen << "over AT-SPI:" << out.trimmed().replace('\n', "; ");
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
      faults_ << QStringLiteral("%1 over AT-SPI: %2").arg(QLatin1String(screen), out.trimmed());
  }

  void shot(QWidget* w, const QString& name) {
    spin(450);
    QVERIFY(!saveScreenshot(w, name).isEmpty());
  }


 private slots:
  void initTestCase() {
    // The bridge answers on the accessibility bus.
    QVERIFY2(waitFor([] { return QAccessible::isActive(); }, 15000), "the AT-SPI bridge is not active");
    QVERIFY2(server_.start(), qPrintable(server_.log()));
    QVERIFY(seedNotifications(server_, sampleNotes()));
    app_ = std::make_unique<TestApp>(server_);
    window_ = std::make_unique<MainWindow>(app_->ctx());
    QVERIFY(showAtSignInPage(*window_, *app_, {1440, 900}));
    QVERIFY(registerUser(*app_, kUser, kPassword));

    const qint64 gate = addCamera(app_->ctx(), idleGateCamera());
    QVERIFY(gate != 0);
    QString error;
    QVERIFY2(seedDetectionLog(server_,
                              {SeedRow::passage("v-in", gate, "KV7342", "in", storedTimeFromNow(-3 * 3600)),
                               SeedRow::passage("v-out", gate, "KV7342", "out", storedTimeFromNow(-3600)),
                               SeedRow::passage("w-in", gate, "LK70XMP", "in", storedTimeFromNow(-1800))},
                              &error),
             qPrintable(error));
  }

  void cleanupTestCase() {
    window_.reset();
    app_.reset();
  }

  void screens() {
    auto* auth = qobject_cast<RegisterLoginScreen*>(window_->currentPage());
    QVERIFY(auth);
    QVERIFY(waitFor([&] { return !auth->showsProgressOnly(); }));
    checkTree("register view");
    QTest::mouseClick(auth->signInToggle(), Qt::LeftButton);
    QCOMPARE(auth->view(), AuthView::login);
    checkTree("sign-in view");
    // The mode toggle's "Sign In" is an option of a named group, not a
    // second "Sign In" button beside the submit.
    QAccessibleInterface* option = QAccessible::queryAccessibleInterface(auth->signInToggle());
    QAccessibleInterface* submit = QAccessible::queryAccessibleInterface(auth->submitButton(AuthView::login));
    expect(submit->role() == QAccessible::Button, "sign-in view: the submit is not a button");
    expect(option->role() == QAccessible::RadioButton && option->state().checked,
           "sign-in view: the mode toggle's option is not a chosen radio button");
    QAccessibleInterface* group = option->parent();
    expect(group && group->role() == QAccessible::Grouping && !group->text(QAccessible::Name).isEmpty(),
           "sign-in view: the mode toggle is not a named group");
    readFromOutside("sign-in view", {"radio button:Sign In:checked", "radio button:Register:unchecked",
                                     "push button:Sign In", "text:Username", "text:Password", "push button:Show"});
    shot(window_.get(), "a11y_sign_in");
    checkTabStops("sign-in view", auth);

    QVERIFY(signIn(*window_, auth, kUser, kPassword));
    QVERIFY(dashboard());
    expectFocusOnFirstControl("after signing in");

    // Cameras with a camera, and the add-camera dialog.
    goTo(dashboard(), DashboardSection::cameras);
    auto* cameras = dashboard()->findChild<CamerasScreen*>();
    QVERIFY(cameras);
    QVERIFY(waitFor([&] { return cameras->view() == "grid" && cameras->cards().size() == 1; }));
    checkTree("cameras");
    checkTabStops("cameras", dashboard());
    auto* cameraActions = dashboard()->findChild<CameraActions*>();
    QVERIFY(cameraActions);
    QTest::mouseClick(cameraActions->addButton(), Qt::LeftButton);
    BaseDialog* addCamera = shown<BaseDialog>("addCameraDialog");
    QVERIFY(addCamera);
    QVERIFY(addCamera->findChild<CameraForm*>());
    checkDialog("add-camera dialog", addCamera, addCamera->findChild<CameraForm*>()->_nameController(),
                {"focused:text:Camera Name"});
    closeDialog(addCamera);
    CameraCard* card = cameras->cards().value(0);
    QTest::mouseClick(card->editButton(), Qt::LeftButton);
    BaseDialog* editCamera = nullptr;
    QVERIFY(waitFor([&] {
      for (QDialog* d : openDialogs()) editCamera = qobject_cast<BaseDialog*>(d);
      return editCamera != nullptr;
    }));
    QVERIFY(editCamera->findChild<CameraForm*>());
    checkDialog("edit-camera dialog", editCamera, editCamera->findChild<CameraForm*>()->_nameController());
    closeDialog(editCamera);
    QTest::mouseClick(card->deleteButton(), Qt::LeftButton);
    BaseDialog* deleteCamera = nullptr;
    QVERIFY(waitFor([&] {
      for (QDialog* d : openDialogs()) deleteCamera = qobject_cast<BaseDialog*>(d);
      return deleteCamera != nullptr;
    }));
    checkDialog("delete-camera dialog", deleteCamera, deleteCamera->actions().value(0), {"focused:push button:Cancel"});
    closeDialog(deleteCamera);
    QTest::mouseClick(card->detailsButton(), Qt::LeftButton);
    auto* cameraDetails = shown<CameraDetailsDialog>();
    QVERIFY(cameraDetails);
    checkDialog("camera details", cameraDetails, cameraDetails->findChild<QWidget*>(QStringLiteral("detailsClose")),
                {"dialog:" + card->camera().name, "focused:push button:Close"});
    closeDialog(cameraDetails);

    // Watchlist with an entry, and its dialogs.
    auto* watchlist = openWatchlistWith(
        app_->ctx(), dashboard(),
        QJsonArray{QJsonObject{{"plate_number", "KV7342"}, {"label", "Stolen"}, {"notes", "Blue hatchback"}}});
    QVERIFY(watchlist);
    checkTree("watchlist");
    checkTabStops("watchlist", dashboard());
    shot(window_.get(), "a11y_watchlist");
    {
      auto* rows = watchlist->findChild<QWidget*>(QStringLiteral("watchlistRows"));
      QVERIFY(rows);
      rows->setFocus(Qt::TabFocusReason);
      shot(window_.get(), "a11y_watchlist_table_focus");
      readFromOutside("watchlist table", {"focused:filler:Watchlist entries"});
    }
    auto* watchActions = dashboard()->findChild<WatchlistActions*>();
    QVERIFY(watchActions);
    QTest::mouseClick(watchActions->addPlateButton(), Qt::LeftButton);
    auto* addPlate = shown<AddPlateDialog>();
    QVERIFY(addPlate);
    checkDialog("add-plate dialog", addPlate, addPlate->plateField(), {"focused:text:Plate Number"});
    closeDialog(addPlate);
    QTest::mouseClick(watchActions->bulkImportButton(), Qt::LeftButton);
    auto* bulkDialog = shown<BulkImportDialog>();
    QVERIFY(bulkDialog);
    checkDialog("bulk-import dialog", bulkDialog, bulkDialog->textArea());
    closeDialog(bulkDialog);
    QTest::mouseClick(watchlist->rows().at(0)->editButton(), Qt::LeftButton);
    auto* edit = shown<PlateDialog>();
    QVERIFY(edit);
    checkDialog("edit-plate dialog", edit, edit->labelField());
    closeDialog(edit);
    QTest::mouseClick(watchlist->rows().at(0)->removeButton(), Qt::LeftButton);
    BaseDialog* remove = shown<BaseDialog>("removeDialog");
    QVERIFY(remove);
    checkDialog("remove-plate dialog", remove, remove->actions().value(0));
    closeDialog(remove);

    // Detection log with rows, and its export dialog.
    goTo(dashboard(), DashboardSection::analytics);
    auto* log = dashboard()->findChild<AnalyticsScreen*>();
    QVERIFY(log);
    QVERIFY(waitFor([&] { return log->table()->page().logs.size() == 3; }));
    checkTree("detection log");
    checkTabStops("detection log", dashboard());
    QTest::mouseClick(log->exportButton(), Qt::LeftButton);
    auto* exportDialog = shown<ExportDialog>();
    QVERIFY(exportDialog);
    checkDialog("export dialog", exportDialog, exportDialog->cameraMenu(), {"focused:combo box:Camera"});
    shot(exportDialog->window(), "a11y_export_dialog");
    // The date choice in Range: Tab from the plate enters it at "Range".
    exportDialog->setMode(ExportDialog::DateMode::range);
    spin(100);  // the new options are laid out
    exportDialog->findChild<QLineEdit*>(QStringLiteral("exportPlate"))->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    {
      auto* range = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
      expect(range && range->text() == QLatin1String("Range") && range->isChecked(),
             "export dialog: Tab enters the date choice at " + widgetText(QApplication::focusWidget()));
      QAccessibleInterface* group =
          QAccessible::queryAccessibleInterface(exportDialog->findChild<QWidget*>(QStringLiteral("dateModes")));
      expect(group->text(QAccessible::Name) == QLatin1String("Date") &&
                 group->text(QAccessible::Value) == QLatin1String("Range"),
             "export dialog: the date group tells \"" + group->text(QAccessible::Value) + "\"");
    }
    readFromOutside("export dialog date choice", {"focused:radio button:Range", "radio button:Range:checked",
                                                  "radio button:Any:unchecked"});
    shot(exportDialog->window(), "a11y_export_dialog_range_focus");
    // Its date picker, over it.
    exportDialog->setMode(ExportDialog::DateMode::day);
    exportDialog->pickDay();
    BaseDialog* picker = nullptr;
    QVERIFY(waitFor([&] {
      const QList<QDialog*> open = openDialogs();
      picker = open.size() == 2 ? qobject_cast<BaseDialog*>(open.last()) : nullptr;
      return picker != nullptr;
    }));
    auto* calendar = picker->findChild<QCalendarWidget*>();
    QVERIFY(calendar);
    for (auto [objectName, arrowName] : {std::pair{"qt_calendar_prevmonth", "Previous month"},
                                         std::pair{"qt_calendar_nextmonth", "Next month"}}) {
      auto* arrow = calendar->findChild<QToolButton*>(QLatin1String(objectName));
      QVERIFY(arrow);
      expect(arrow->accessibleName() == QLatin1String(arrowName) && arrow->toolTip() == QLatin1String(arrowName) &&
                 !arrow->icon().isNull() && arrow->arrowType() == Qt::NoArrow,
             QStringLiteral("date picker: the month arrow %1 is not a named line icon").arg(QLatin1String(objectName)));
    }
    checkDialog("date picker", picker, calendar->findChild<QAbstractItemView*>(),
                {"push button:Previous month"});
    // With OK focused no day is told focused: only OK is.
    QVERIFY(tabTo(qobject_cast<QWidget*>(picker->actions().value(1))));
    {
      QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(calendar->findChild<QAbstractItemView*>());
      QStringList focusedDays;
      for (int i = 0; i < grid->childCount(); ++i)
        if (grid->child(i)->state().focused) focusedDays << grid->child(i)->text(QAccessible::Name);
      expect(focusedDays.isEmpty(), "date picker: with OK focused, days told focused: " + focusedDays.join(", "));
    }
    readFromOutside("date picker with OK focused", {"focused:push button:OK"});
    closeDialog(picker);
    closeDialog(exportDialog);

    // A row's details, and the bar's custom range with its picker.
    log->showLogDetails(log->table()->page().logs.at(0));
    auto* details = shown<LogDetailsDialog>();
    QVERIFY(details);
    checkDialog("detection details", details, details->actions().value(0));
    closeDialog(details);
    auto* bar = log->findChild<FilterBar*>();
    QVERIFY(bar);
    bar->openRangeDialog();
    auto* range = shown<DateRangeDialog>();
    QVERIFY(range);
    checkDialog("custom date range", range, range->fromField());
    closeDialog(range);

    // Dwell with a visit, and its export dialog.
    DwellScreen* dwell = openDwell(dashboard());
    QVERIFY(dwell);
    checkTree("dwell");
    checkTabStops("dwell", dashboard());
    QTest::mouseClick(dwell->exportButton(), Qt::LeftButton);
    auto* dwellExport = shown<QDialog>("dwellExportDialog");
    QVERIFY(dwellExport);
    QAbstractButton* pdfTile = nullptr;
    for (auto* b : dwellExport->findChildren<QAbstractButton*>())
      if (b->accessibleName() == QLatin1String("PDF")) pdfTile = b;
    checkDialog("visit export dialog", dwellExport, pdfTile);
    closeDialog(dwellExport);
    QTest::mouseClick(dwell->dateChip(), Qt::LeftButton);
    auto* dwellRange = shown<DwellDateRangeDialog>();
    QVERIFY(dwellRange);
    checkDialog("visit date range", dwellRange, dwellRange->fromField());
    QTest::mouseClick(dwellRange->fromField(), Qt::LeftButton);
    auto* dwellPicker = shown<DwellDatePicker>();
    QVERIFY(dwellPicker);
    checkDialog("visit date picker", dwellPicker, dwellPicker->calendar()->findChild<QAbstractItemView*>(),
                {"push button:Previous month"});
    closeDialog(dwellPicker);
    closeDialog(dwellRange);

    // Settings.
    goTo(dashboard(), DashboardSection::settings);
    auto* settings = dashboard()->findChild<SettingScreen*>();
    QVERIFY(settings);
    QVERIFY(waitFor([&] {
      return settings->profileView() == SettingScreen::ProfileView::card &&
             settings->configView() == SettingScreen::ConfigView::card;
    }));
    checkTree("settings");
    checkTabStops("settings", dashboard());
    QAccessibleInterface* alertSwitch = QAccessible::queryAccessibleInterface(settings->alertSwitch());
    expect(alertSwitch->role() == QAccessible::CheckBox &&
               bool(alertSwitch->state().checked) == settings->alertSwitch()->isOn(),
           "settings: the alert switch is not a check box showing its state");
    for (AlertModeOption* o : {settings->blacklistOption(), settings->whitelistOption()}) {
      QAccessibleInterface* i = QAccessible::queryAccessibleInterface(o);
      expect(i->role() == QAccessible::RadioButton && i->text(QAccessible::Name) == o->title() &&
                 bool(i->state().checked) == o->isSelected(),
             "settings: the mode option " + o->title() + " is not a radio button showing its state");
    }
    readFromOutside("settings", {"check box:Alert System:checked", "radio button:Blacklist:checked",
                                 "radio button:Whitelist:unchecked", "push button:Logout"});
    shot(window_.get(), "a11y_settings");

    // The notifications panel.
    QTest::mouseClick(dashboard()->contentArea()->appBar()->bell(), Qt::LeftButton);
    auto* panel = window_->findChild<notifications::NotificationsPanel*>();
    QVERIFY(panel);
    QVERIFY(waitFor([&] { return panel->isOpenFully() && panel->view()->shownState() == "list"; }));
    checkTree("notifications panel");
    QTest::mouseClick(panel->view()->clearButton(), Qt::LeftButton);
    BaseDialog* clearAll = nullptr;
    QVERIFY(waitFor([&] {
      for (QDialog* d : openDialogs()) clearAll = qobject_cast<BaseDialog*>(d);
      return clearAll != nullptr;
    }));
    checkDialog("clear-all dialog", clearAll, clearAll->actions().value(0));
    closeDialog(clearAll);
    QPointer<notifications::NotificationsPanel> gone(panel);
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return gone.isNull(); }));
    for (const QString& f : faults_) qWarning().noquote() << f;
    QVERIFY2(faults_.isEmpty(), qPrintable(QStringLiteral("%1 faults (listed above)").arg(faults_.size())));
  }

  // `w`, reached with Tab, shows a ring (its pixels change); after a click's
  // focus it looks as unfocused. Leaves it with the keyboard's focus.
  void expectRingOnlyFromKeyboard(QWidget* w, const QString& shotName) {
    QVERIFY(showsKeyboardFocus(w));
    shot(w->window(), shotName);
    const QImage ring = look(w);
    w->clearFocus();
    w->setFocus(Qt::MouseFocusReason);
    const QImage clicked = look(w);
    QVERIFY2(ring != clicked, qPrintable(widgetText(w) + " shows no ring"));
    w->clearFocus();
    w->setFocus(Qt::TabFocusReason);
    QCOMPARE(look(w), ring);
  }

  // Key presses only from here: Tab to a control, Space or Enter on it,
  // arrows between the options of a choice, typing into fields.
  void keyboardRoad() {
    QVERIFY(dashboard());
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    SidePanel* side = dashboard()->sidePanel();

    // A camera card's buttons show where the keyboard is.
    QVERIFY(tabTo(side->item(DashboardSection::cameras)));
    press(Qt::Key_Space);
    QVERIFY(waitFor([&] { return dashboard()->section() == DashboardSection::cameras; }));
    auto* cameras = dashboard()->findChild<CamerasScreen*>();
    QVERIFY(cameras && !cameras->cards().isEmpty());
    QVERIFY(tabTo(cameras->cards().at(0)->editButton()));
    expectRingOnlyFromKeyboard(cameras->cards().at(0)->editButton(), "a11y_focus_camera_edit");

    // A plate on the watchlist.
    QVERIFY(tabTo(side->item(DashboardSection::watchlist)));
    press(Qt::Key_Space);
    QVERIFY(waitFor([&] { return dashboard()->section() == DashboardSection::watchlist; }));
    auto* actions = dashboard()->findChild<WatchlistActions*>();
    QVERIFY(actions);
    QVERIFY(waitFor([&] { return actions->addPlateButton()->isVisible(); }));
    // Tab order: the side panel, the app bar's actions and bell, then the screen.
    {
      QStringList order;
      QWidget* w = side->findChild<QWidget*>(QStringLiteral("sidePanelToggle"));
      QVERIFY(w);
      for (int i = 0; i < 4; ++i) {
        w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(window_.get())) w = w->nextInFocusChain();
        order << w->objectName();
      }
      QCOMPARE(order, (QStringList{"bulkImportButton", "addPlateButton", "notificationBell", "watchlistSearch"}));
    }
    QVERIFY(tabTo(actions->addPlateButton()));
    expectRingOnlyFromKeyboard(actions->addPlateButton(), "a11y_focus_add_plate");
    press(Qt::Key_Return);
    auto* add = shown<AddPlateDialog>();
    QVERIFY(add);
    // Typed at once: the plate lands in its field.
    type("kb 4821");
    QCOMPARE(add->plateField()->text(), QStringLiteral("kb 4821"));
    QVERIFY(tabTo(add->labelField()));
    type("Keyboard");
    QVERIFY(tabTo(add->primaryButton()));
    press(Qt::Key_Return);
    auto& list = app_->ctx().shared<WatchlistNotifier>();
    QVERIFY(waitFor([&] {
      if (!list.value()) return false;
      for (const auto& e : list.value()->entries)
        if (e.plateNumber == QLatin1String("KB 4821") || e.plateNumber == QLatin1String("KB4821")) return true;
      return false;
    }));
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));

    // The detection log exported as CSV.
    QVERIFY(tabTo(side->item(DashboardSection::analytics)));
    press(Qt::Key_Space);
    QVERIFY(waitFor([&] { return dashboard()->section() == DashboardSection::analytics; }));
    // The section remembers the dwell tab from before: back to the log.
    auto* segments = dashboard()->findChild<AnalyticsSegmentedControl*>();
    QVERIFY(segments);
    QVERIFY(tabTo(segments->segment(0)));
    press(Qt::Key_Space);
    auto* log = dashboard()->findChild<AnalyticsScreen*>();
    QVERIFY(log);
    QVERIFY(waitFor([&] { return log->isVisible() && log->table()->page().logs.size() == 3; }));
    QVERIFY(tabTo(log->exportButton()));
    expectRingOnlyFromKeyboard(log->exportButton(), "a11y_focus_export");
    press(Qt::Key_Space);
    auto* dialog = shown<ExportDialog>();
    QVERIFY(dialog);
    dialog->activateWindow();
    QVERIFY(waitFor([&] { return dialog->isActiveWindow(); }));
    QAbstractButton *pdf = nullptr, *csv = nullptr;
    for (auto* b : dialog->findChildren<QAbstractButton*>()) {
      if (b->text() == QLatin1String("PDF")) pdf = b;
      if (b->text() == QLatin1String("CSV")) csv = b;
    }
    QVERIFY(pdf && csv);
    QVERIFY(tabTo(pdf));  // the chosen option takes the Tab stop; arrows move the choice
    QVERIFY(showsKeyboardFocus(pdf));
    shot(dialog->window(), "a11y_export_dialog_pdf_focus");
    press(Qt::Key_Right);
    QCOMPARE(dialog->format(), QStringLiteral("csv"));
    QVERIFY(csv->hasFocus() && csv->isChecked() && !pdf->isChecked());
    QVERIFY(showsKeyboardFocus(csv) && !showsKeyboardFocus(pdf));
    shot(dialog->window(), "a11y_export_dialog_csv");
    QVERIFY(tabTo(qobject_cast<QWidget*>(dialog->actions().value(1))));
    press(Qt::Key_Return);
    const QString downloads = home().path() + "/Downloads";
    QVERIFY(waitFor([&] { return !QDir(downloads).entryList({"korvane_logs_*.csv"}, QDir::Files).isEmpty(); }, 20000));
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));

    // The alert mode switched on the settings page.
    auto& config = app_->ctx().shared<AlertConfigNotifier>();
    QVERIFY(waitFor([&] { return config.value() && config.value()->mode == QLatin1String("blacklist"); }));
    QVERIFY(tabTo(side->item(DashboardSection::settings)));
    press(Qt::Key_Space);
    QVERIFY(waitFor([&] { return dashboard()->section() == DashboardSection::settings; }));
    auto* settings = dashboard()->findChild<SettingScreen*>();
    QVERIFY(settings);
    QVERIFY(waitFor([&] { return settings->configView() == SettingScreen::ConfigView::card; }));
    QVERIFY(tabTo(settings->blacklistOption()));
    QVERIFY(showsKeyboardFocus(settings->blacklistOption()));
    shot(window_.get(), "a11y_settings_mode_focus");
    press(Qt::Key_Right);
    QVERIFY(waitFor([&] { return config.changesInFlight() == 0 && config.value()->mode == QLatin1String("whitelist"); }));
    QVERIFY(settings->whitelistOption()->isSelected() && settings->whitelistOption()->hasFocus());
    // And the switch: Space turns alerts off.
    const bool wasOn = settings->alertSwitch()->isOn();
    QVERIFY(tabTo(settings->alertSwitch()));
    QVERIFY(showsKeyboardFocus(settings->alertSwitch()));
    shot(window_.get(), "a11y_settings_switch_focus");
    press(Qt::Key_Space);
    QVERIFY(waitFor([&] { return config.changesInFlight() == 0 && config.value()->active != wasOn; }));
    QCOMPARE(settings->alertSwitch()->isOn(), !wasOn);
    QVERIFY(tabTo(settings->logoutRow()));
    QVERIFY(showsKeyboardFocus(settings->logoutRow()));
    shot(window_.get(), "a11y_settings_logout_focus");
  }

  // Signed out from the keyboard: the sign-in page opens with the focus in
  // its first field (typing lands there); signed in again, the screen's
  // first control has it.
  void focusAfterSigningOutAndIn() {
    faults_.clear();
    auto* settings = dashboard() ? dashboard()->findChild<SettingScreen*>() : nullptr;
    QVERIFY(settings);
    settings->logoutRow()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    BaseDialog* confirm = shown<BaseDialog>("logoutDialog");
    QVERIFY(confirm);
    QVERIFY(tabTo(qobject_cast<QWidget*>(confirm->actions().value(1))));
    press(Qt::Key_Return);
    RegisterLoginScreen* auth = nullptr;
    QVERIFY(waitFor([&] {
      auth = qobject_cast<RegisterLoginScreen*>(window_->currentPage());
      return auth && !auth->showsProgressOnly();
    }, 20000));
    QVERIFY(waitFor([&] { return QApplication::focusWidget() != nullptr; }));
    QWidget* first = auth->firstField();
    QVERIFY(first);
    expect(QApplication::focusWidget() == first,
           "after signing out: the focus is on " + widgetText(QApplication::focusWidget()));
    readFromOutside("after signing out", {"focused:text:Username"});
    type(kUser);
    QCOMPARE(qobject_cast<QLineEdit*>(first)->text(), kUser);
    shot(window_.get(), "a11y_after_sign_out");

    auth->setView(AuthView::login);
    QVERIFY(signIn(*window_, auth, kUser, kPassword));
    expectFocusOnFirstControl("after signing in again");
    shot(window_.get(), "a11y_after_sign_in");
    for (const QString& f : faults_) qWarning().noquote() << f;
    QVERIFY2(faults_.isEmpty(), qPrintable(QStringLiteral("%1 faults (listed above)").arg(faults_.size())));
  }
};

int main(int argc, char** argv) {
  // Once more on a private session bus with the bridge always on.
  if (qEnvironmentVariableIsEmpty("KORVANE_A11Y_SESSION")) {
    qputenv("KORVANE_A11Y_SESSION", "1");
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    qputenv("NO_AT_BRIDGE", "0");
    std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("dbus-run-session", args.data());
    perror("dbus-run-session");
    return 1;
  }
  // The accessibility bus is started on demand; Qt's bridge looks for it
  // only among running services.
  if (std::system("dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress"
                  " >/dev/null") != 0)
    qWarning("the accessibility bus did not start");
  // Exports land in this run's own Downloads folder.
  if (!useOwnHomeWithDownloads(home().path())) return 1;
  QApplication app(argc, argv);
  AppTheme::apply(app);
  AccessibilityWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "accessibility_wtest.moc"
