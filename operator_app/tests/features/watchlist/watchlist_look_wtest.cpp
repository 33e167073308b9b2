// How the watchlist screen, its dialogs and the settings page look in a real
// window (under Xvfb): entries from the real server on "/watchlist" and
// inside the dashboard with its app bar; in a frame like the dashboard's, the
// app-bar actions with the bulk-import and add dialogs, the edit and remove
// dialogs, the empty, no-result, loading and error views, and the settings
// page with its profile, loading and error states. Every picture goes to
// the artefact folder for a person to check.
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include "features/dashboard/dashboard_layout.h"
#include "features/settings/setting_screen.h"
#include "features/watchlist/watchlist_actions.h"
#include "features/watchlist/watchlist_dialogs.h"
#include "features/watchlist/watchlist_screen.h"
#include "support/api_answers.h"
#include "support/screen_walk.h"
#include "support/screenshot.h"
#include "support/server_process.h"
#include "support/stub_http_server.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/main_window.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// The window as the display shows it, the dialog standing in it on its
// backdrop; nothing when the dialog does not stand cleanly there.
QString saveWithDialog(QWidget* window, QDialog* dialog, const QString& name) {
  // An empty text means no fault. Otherwise the reason goes to the log, and the empty return makes
  // the caller's QVERIFY fail.
  if (const QString fault = dialogLookFault(dialog); !fault.isEmpty()) {
    qWarning().noquote() << name << fault;
    return {};
  }
  return saveScreenGrab(window, name);
}

// A stand-in for the dashboard's content area: a dark bar with the section's
// actions above the screen (the real shell lands separately).
QWidget* dashboardLike(const QString& section, QWidget* screen, QWidget* actions) {
  // Returned without a parent, so the caller owns it. The screen and the actions become its
  // descendants and are deleted with it.
  auto* frame = new QWidget;
  frame->setObjectName("frame");
  // The "#frame" selector keeps the background to this widget; a bare rule would pass on to the
  // children too.
  frame->setStyleSheet(QStringLiteral("#frame { background: %1; }").arg(AppTheme::css(AppTheme::appBarBackground)));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QWidget(frame);
  bar->setObjectName("bar");
  bar->setFixedHeight(72);
  bar->setStyleSheet(QStringLiteral("#bar { background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #0f2a1a, stop:1 #0a1410);"
                                    " border-bottom: 1px solid %1; }")
                         .arg(AppTheme::css(AppTheme::outline)));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(20, 0, 16, 0);
  auto* title = new QLabel(section, bar);
  title->setFont(AppTheme::font(20, 700));
  // The stretch gives the title the spare width and pushes the actions to the right edge.
  row->addWidget(title, 1);
  // The settings page has no actions and passes null.
  if (actions) {
    actions->setParent(bar);
    row->addWidget(actions);
  }
  column->addWidget(bar);
  screen->setParent(frame);
  column->addWidget(screen, 1);
  return frame;
}

// Registers the user with a direct request, then logs in through the app's own auth state, so the
// screens see a signed-in user. It returns false when the registration is refused, for instance,
// or when the login does not finish in time.
bool signInUser(TestApp& app, const QString& name, const QString& email) {
  auto reg = await<HttpResponse>([&](auto done) {
    app.http().post("/api/auth/register",
                    QJsonObject{{"username", name}, {"password", "secret-pass-1"}, {"email", email}}, nullptr, done);
  });
  if (!reg.ok()) return false;
  bool done = false;
  app.ctx().auth().userLogin(name, "secret-pass-1", {}, [&] { done = true; });
  // The callback alone does not tell success from failure, so the state is examined as well; it is
  // tested for a value before it is read.
  return waitFor([&] { return done && app.ctx().auth().value() && app.ctx().auth().value()->userSignedIn(); });
}

}  // namespace

// One server and one signed-in app serve the tests that use real data, and what a test changes
// there is seen by those after it. The two tests for loading and error views build an app of their
// own on a stub, since they need answers that are slow or fail on demand. Qt Test runs the slots
// in the order they are declared.
class WatchlistLookWTest : public QObject {
  Q_OBJECT
  ServerProcess server_;
  // Created in initTestCase, because it needs the server already running. As the later member it
  // is destroyed before the server.
  std::unique_ptr<TestApp> app_;

 private slots:
  void initTestCase() {
    QVERIFY2(server_.start(), qPrintable(server_.log()));
    app_ = std::make_unique<TestApp>(server_);
    app_->ctx().start();
    QVERIFY(waitFor([&] { return !app_->ctx().auth().isLoading(); }));
    app_->ctx().auth().performAdminLogin();  // what the loading page does
    // The admin login has to bring the app to the sign-in page before the user is registered and
    // signed in.
    QVERIFY(waitFor([&] { return app_->ctx().router().location() == "/auth"; }, 15000));
    QVERIFY(signInUser(*app_, "ana_maria", "ana.maria@example.org"));

    // Eighteen entries: labels, notes long enough to be cut, some empty.
    auto& list = app_->ctx().shared<WatchlistNotifier>();
    // The first load has to be over before entries are added.
    QVERIFY(waitFor([&] { return list.status() == StateHolderBase::Status::Data; }));
    // Both arrays are read with i % 5, so they must keep five entries each. An empty text means
    // that the field is left out of the entry.
    const char* labels[] = {"Stolen vehicle", "", "Unpaid parking fines", "VIP guest", "Delivery van"};
    const char* notes[] = {"Reported 2026-03-01 by the north gate guard; blue hatchback with a dented rear door", "",
                           "Owner contacted twice", "", "Weekday mornings only"};
    QJsonArray plates;
    for (int i = 0; i < 18; ++i) {
      // The letter and the number both change with i: 0 gives KV-A1000, 1 gives KV-B1037 and 17
      // gives KV-R1629. No two are alike, so none is skipped as a duplicate. KV-A1000 serves as
      // the known duplicate in the dialog test.
      QJsonObject e{{"plate_number", QStringLiteral("KV-%1%2").arg(QChar('A' + i)).arg(1000 + i * 37)}};
      // Tests the first character, which is the terminator in an empty text. Entry 1 gets neither
      // label nor notes, entry 3 a label without notes.
      if (*labels[i % 5]) e.insert("label", labels[i % 5]);
      if (*notes[i % 5]) e.insert("notes", notes[i % 5]);
      plates.append(e);
    }
    auto r = await<BulkAddResult>([&](auto done) { list.bulkAdd(plates, done); });
    QVERIFY(r.ok());
    // Fewer than 18 would mean that some plates were already on the list.
    QCOMPARE(r.value().addedCount, 18);
  }

  void standalonePage() {
    MainWindow window(app_->ctx());
    window.resize(1280, 860);
    QVERIFY(showActive(window));
    // The page is read straight after go(), which has to switch it before returning.
    app_->ctx().router().go("/watchlist");
    auto* s = qobject_cast<WatchlistScreen*>(window.currentPage());
    QVERIFY(s);
    QVERIFY(waitFor([&] { return s->body() == WatchlistScreen::Body::table; }));
    spin(300);
    QVERIFY(!saveScreenshot(&window, "watchlist_standalone").isEmpty());
    // The second picture differs from the first only while the eighteen seeded entries do not fit
    // on one page.
    QTest::mouseClick(s->nextButton(), Qt::LeftButton);
    spin(300);
    QVERIFY(!saveScreenshot(&window, "watchlist_standalone_page2").isEmpty());
    QTest::mouseClick(s->backButton(), Qt::LeftButton);
    // The page was opened by go(), yet its back button leads to the dashboard, and does so before
    // the click returns.
    QCOMPARE(window.shownLocation(), QStringLiteral("/dashboard"));
  }

  void insideTheDashboard() {
    MainWindow window(app_->ctx());
    window.resize(1400, 880);
    QVERIFY(showActive(window));
    app_->ctx().router().go("/dashboard");
    auto* dashboard = qobject_cast<DashboardLayout*>(window.currentPage());
    QVERIFY(dashboard);
    // The section is set directly, not by clicking the side panel, and the new screen is in the
    // content area as soon as the call returns.
    dashboard->setSection(DashboardSection::watchlist);
    auto* screen = qobject_cast<WatchlistScreen*>(dashboard->contentArea()->screen());
    // The same screen class serves the page of its own and the dashboard; standalone() tells the
    // two uses apart.
    QVERIFY(screen && !screen->standalone());
    QCOMPARE(dashboard->contentArea()->appBar()->actions().size(), 1);
    QVERIFY(qobject_cast<WatchlistActions*>(dashboard->contentArea()->appBar()->actions().at(0)));
    QVERIFY(waitFor([&] { return screen->body() == WatchlistScreen::Body::table; }));
    spin(400);
    QVERIFY(!saveScreenshot(&window, "dashboard_watchlist").isEmpty());

    dashboard->setSection(DashboardSection::settings);
    // Changing the section changes the screen, so it is fetched again and the watchlist pointer is
    // no longer used.
    auto* settings = qobject_cast<SettingScreen*>(dashboard->contentArea()->screen());
    QVERIFY(settings);
    // Profile and alert settings load separately and either may come last, so both are awaited
    // before the picture.
    QVERIFY(waitFor([&] { return settings->profileView() == SettingScreen::ProfileView::card; }));
    QVERIFY(waitFor([&] { return settings->configView() == SettingScreen::ConfigView::card; }));
    spin(400);
    QVERIFY(!saveScreenshot(&window, "dashboard_settings").isEmpty());
  }

  void embeddedWithActionsAndDialogs() {
    auto& config = app_->ctx().shared<AlertConfigNotifier>();
    // The mode is changed further down, and this makes sure that the current settings have arrived
    // first.
    QVERIFY(waitFor([&] { return config.status() == StateHolderBase::Status::Data; }));
    auto* screen = new WatchlistScreen(app_->ctx());
    auto* actions = new WatchlistActions(app_->ctx());
    // From here the window owns the screen and the actions. It is destroyed at the end of the
    // test, while the shared app lives on.
    std::unique_ptr<QWidget> window(dashboardLike("Watchlist", screen, actions));
    window->resize(1280, 860);
    QVERIFY(showActive(*window));
    QVERIFY(waitFor([&] { return screen->body() == WatchlistScreen::Body::table; }));
    // Pointer over the second row: its tint and left bar.
    QTest::mouseMove(screen->rows().at(1), QPoint(200, 20));
    spin(400);
    QVERIFY(!saveScreenshot(window.get(), "watchlist_embedded").isEmpty());

    // Whitelist mode recolours the chips and cards.
    bool changed = false;
    // The flag stays false when the change fails, so a refusal shows up as a timeout in the wait
    // below.
    config.setMode("whitelist", [&](ErrorPtr e) { changed = !e; });
    QVERIFY(waitFor([&] { return changed; }));
    spin(200);
    QVERIFY(!saveScreenshot(window.get(), "watchlist_embedded_whitelist").isEmpty());
    // Left at true, the flag would end the next wait before the answer came.
    changed = false;
    // The mode is kept on the shared server, so it is put back for the pictures and tests that
    // follow.
    config.setMode("blacklist", [&](ErrorPtr e) { changed = !e; });
    QVERIFY(waitFor([&] { return changed; }));

    // Bulk import with a pasted text.
    QTest::mouseClick(actions->bulkImportButton(), Qt::LeftButton);
    // The dialog may be deleted after closing. The QPointer then turns null, and the wait after
    // submit() accepts either a deleted or a hidden dialog.
    QPointer<BulkImportDialog> bulk;
    QVERIFY(waitFor([&] { return (bulk = window->findChild<BulkImportDialog*>()) && bulk->isVisible(); }));
    // Five pieces give four plates: NEW 1 and new 1 are the same. KV-A1000 is already among the
    // seeded entries, so the server adds NEW 1, XY-778 and LK 55 AB and skips one, as the toast
    // says.
    bulk->textArea()->setPlainText("kv-a1000, NEW 1;new 1\r\nXY-778\nlk 55 ab");
    spin(400);
    QVERIFY(!saveWithDialog(window.get(), bulk, "watchlist_bulk_import_dialog").isEmpty());
    bulk->submit();
    QVERIFY(waitFor([&] { return !bulk || !bulk->isVisible(); }));
    QVERIFY(waitFor([&] { return screen->body() == WatchlistScreen::Body::table; }));
    spin(500);
    QVERIFY(!saveScreenshot(window.get(), "watchlist_after_bulk_toast").isEmpty());
    QCOMPARE(AppNotification::desktopToasts().last()->message(), QStringLiteral("Added 3 plates · 1 skipped"));

    // Add dialog: the plate refused as empty, then a duplicate refused by the server.
    QTest::mouseClick(actions->addPlateButton(), Qt::LeftButton);
    AddPlateDialog* add = nullptr;
    QVERIFY(waitFor([&] { return (add = window->findChild<AddPlateDialog*>()) && add->isVisible(); }));
    add->submit();
    spin(300);
    QVERIFY(!saveWithDialog(window.get(), add, "watchlist_add_dialog_required").isEmpty());
    add->plateField()->setText("kv-a1000");
    add->labelField()->setText("Again");
    add->submit();
    // The toast of the import may still be there, so the wait looks at the type of the newest one
    // and not at whether a toast exists.
    QVERIFY(waitFor([&] { return AppNotification::desktopToasts().last()->type() == NotificationType::error; }));
    // The message names the plate in capitals although it was typed in small letters.
    QVERIFY(AppNotification::desktopToasts().last()->message().contains("Plate 'KV-A1000' already in watchlist"));
    spin(400);
    QVERIFY(!saveWithDialog(window.get(), add, "watchlist_add_dialog_duplicate").isEmpty());
    // A refusal leaves the dialog open, so it has to be closed before the row's buttons are
    // clicked.
    add->reject();

    // Edit and remove dialogs of the first row.
    QTest::mouseClick(screen->rows().at(0)->editButton(), Qt::LeftButton);
    PlateDialog* edit = nullptr;
    QVERIFY(waitFor([&] { return (edit = window->findChild<PlateDialog*>()) && edit->isVisible(); }));
    spin(300);
    QVERIFY(!saveWithDialog(window.get(), edit, "watchlist_edit_dialog").isEmpty());
    edit->reject();
    QTest::mouseClick(screen->rows().at(0)->removeButton(), Qt::LeftButton);
    BaseDialog* remove = nullptr;
    QVERIFY(waitFor([&] {
      // Found by object name, because BaseDialog is a type that several dialogs share.
      remove = window->findChild<BaseDialog*>("removeDialog");
      return remove && remove->isVisible();
    }));
    spin(300);
    QVERIFY(!saveWithDialog(window.get(), remove, "watchlist_remove_dialog").isEmpty());
    // Rejecting keeps the entry, so the list stays as it was.
    remove->reject();

    // A search that finds nothing.
    QTest::keyClicks(screen->searchField(), "zzz");
    spin(200);
    QVERIFY(!saveScreenshot(window.get(), "watchlist_no_results").isEmpty());
    // Toasts are reached through a list of their own, not through the window, so they are removed
    // here before the next test takes pictures.
    for (auto* t : AppNotification::desktopToasts()) delete t;
  }

  void loadingEmptyAndErrorViews() {
    // A stub: an empty list, then a slow answer, then a failure.
    StubHttpServer stub;
    stub.answer("GET", "/api/alerts/config", {200, envelope(R"({"mode":"blacklist","active":0})")});
    stub.answer("GET", "/api/alerts/watchlist", {200, envelope(R"({"entries":[],"total":0})")});
    // Built after the answers are set, so that its first requests find them. The window is
    // declared later and is therefore destroyed before the app.
    TestApp app(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), ServiceCredentials{"admin", "pw"});
    auto* screen = new WatchlistScreen(app.ctx());
    std::unique_ptr<QWidget> window(dashboardLike("Watchlist", screen, new WatchlistActions(app.ctx())));
    window->resize(1280, 760);
    QVERIFY(showActive(*window));
    QVERIFY(waitFor([&] { return screen->body() == WatchlistScreen::Body::empty; }));
    spin(200);
    QVERIFY(!saveScreenshot(window.get(), "watchlist_empty").isEmpty());

    auto& list = app.ctx().shared<WatchlistNotifier>();
    // The same empty list, now held back for 3000 ms. The delay is the last field of the answer,
    // so the header before it has to be written out.
    stub.answer("GET", "/api/alerts/watchlist", {200, envelope(R"({"entries":[],"total":0})"), {{"Content-Type", "application/json"}}, 3000});
    list.refresh();
    // 900 ms falls well inside the 3000 ms delay, so the skeleton is still showing when it is
    // checked and pictured.
    spin(900);
    QCOMPARE(screen->body(), WatchlistScreen::Body::skeleton);
    QVERIFY(!saveScreenshot(window.get(), "watchlist_loading").isEmpty());
    // Lets the slow answer arrive before the next one is set, so that the refresh for the error
    // view starts from a settled list.
    QVERIFY(waitFor([&] { return screen->body() == WatchlistScreen::Body::empty; }));

    stub.answer("GET", "/api/alerts/watchlist", {500, R"({"detail":"database is locked"})"});
    list.refresh();  // no retry for a refresh: the error at once
    QVERIFY(waitFor([&] { return screen->body() == WatchlistScreen::Body::error; }));
    spin(200);
    QVERIFY(!saveScreenshot(window.get(), "watchlist_error").isEmpty());
  }

  void settingsPage() {
    auto* screen = new SettingScreen(app_->ctx());
    std::unique_ptr<QWidget> window(dashboardLike("Settings", screen, nullptr));
    window->resize(1280, 860);
    QVERIFY(showActive(*window));
    QVERIFY(waitFor([&] { return screen->profileView() == SettingScreen::ProfileView::card; }));
    QVERIFY(waitFor([&] { return screen->configView() == SettingScreen::ConfigView::card; }));
    // The name initTestCase registered, so the profile comes from the server's answer for the
    // signed-in user.
    QCOMPARE(screen->profileName(), QStringLiteral("ana_maria"));
    spin(300);
    QVERIFY(!saveScreenshot(window.get(), "settings_page").isEmpty());

    // Alerts off and whitelist chosen, through the page.
    QTest::mouseClick(screen->alertSwitch(), Qt::LeftButton);
    QTest::mouseClick(screen->whitelistOption(), Qt::LeftButton);
    auto& config = app_->ctx().shared<AlertConfigNotifier>();
    // Both clicks start a change on the server. At zero neither is waiting for its answer, and the
    // picture shows the settled state.
    QVERIFY(waitFor([&] { return config.changesInFlight() == 0; }));
    spin(300);
    QVERIFY(!saveScreenshot(window.get(), "settings_page_alerts_off_whitelist").isEmpty());

    screen->confirmLogout();
    BaseDialog* dialog = nullptr;
    QVERIFY(waitFor([&] {
      dialog = window->findChild<BaseDialog*>("logoutDialog");
      return dialog && dialog->isVisible();
    }));
    spin(300);
    QVERIFY(!saveWithDialog(window.get(), dialog, "settings_logout_dialog").isEmpty());
    // Rejecting keeps the user signed in. Alerts stay off and the mode stays whitelist on the
    // shared server; the test after this one talks to a stub and does not see that.
    dialog->reject();
  }

  void settingsLoadingAndError() {
    StubHttpServer stub;
    // Both answers take 4000 ms, so after the 700 ms spent below the page still has neither.
    stub.answer("GET", "/api/alerts/config", {200, envelope(R"({"mode":"blacklist","active":1})"), {{"Content-Type", "application/json"}}, 4000});
    stub.answer("GET", "/api/auth/me", {200, envelope(R"({"user_id":3,"username":"x"})"), {{"Content-Type", "application/json"}}, 4000});
    TestApp app(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), ServiceCredentials{"admin", "pw"});
    {
      // The braces end the life of this first window and its screen before the second is built on
      // the same app.
      auto* screen = new SettingScreen(app.ctx());
      std::unique_ptr<QWidget> window(dashboardLike("Settings", screen, nullptr));
      window->resize(1280, 760);
      QVERIFY(showActive(*window));
      spin(700);
      QCOMPARE(screen->profileView(), SettingScreen::ProfileView::skeleton);
      QVERIFY(!saveScreenshot(window.get(), "settings_loading").isEmpty());
    }
    // Only the profile's answer is replaced. The alert settings keep theirs, so the picture shows
    // a failed profile beside a loaded settings card.
    stub.answer("GET", "/api/auth/me", {401, R"({"detail":"Invalid or expired user session token"})"});
    auto* screen = new SettingScreen(app.ctx());
    std::unique_ptr<QWidget> window(dashboardLike("Settings", screen, nullptr));
    window->resize(1280, 760);
    QVERIFY(showActive(*window));
    QVERIFY(waitFor([&] { return screen->profileView() == SettingScreen::ProfileView::error; }));
    QVERIFY(waitFor([&] { return screen->configView() == SettingScreen::ConfigView::card; }));
    spin(200);
    QVERIFY(!saveScreenshot(window.get(), "settings_profile_error").isEmpty());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  // Declared after the QApplication, so the test object, with its app and server, is destroyed
  // while the QApplication still exists.
  WatchlistLookWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "watchlist_look_wtest.moc"
