// How the sign-in views, the dashboard and the notification views look in
// a real window against the real server; every picture goes to the artefact
// folder for a person to check. Along the way: registration with the TOTP
// set-up signs the new user in and reaches the dashboard.
#include <QApplication>
#include <QMainWindow>
#include <QLabel>
#include <QTest>

#include "features/auth/register_login_screen.h"
#include "features/dashboard/dashboard_layout.h"
#include "features/notifications/notification_state.h"
#include "features/notifications/notifications_screen.h"
#include "support/screen_walk.h"
#include "support/screenshot.h"
#include "support/server_process.h"
#include "support/tcp_proxy.h"
#include "support/test_app.h"
#include "support/totp.h"
#include "support/wait.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"
#include "ui/main_window.h"
#include "features/shell/shell_seed.h"

using namespace korvane::app;
using namespace korvane::app::testing;
namespace nt = korvane::app::notifications;

// Walks through the app with simulated clicks and typed text and saves a picture at each stage.
// initTestCase starts one server and seeds its notifications, and both tests then use it.
// screens() is a single chain in which each step needs the one before: registering yields the TOTP
// secret, which finishes the set-up and, after logout, passes the identity check.
// slowAndAbsentServer() builds its own app and reaches the same server through a relay, so that it
// can hold connections up or cut them while a screen waits.
class ShellWTest : public QObject {
  Q_OBJECT
  ServerProcess server;

  // A failed QVERIFY returns from this helper alone: the test is marked as failed, but the calling
  // test carries on with its next step.
  static void shot(QWidget* w, const char* name) {
    spin(450);  // fades and slides done
    QVERIFY(!saveScreenshot(w, QString::fromLatin1(name)).isEmpty());
  }

 private slots:
  void initTestCase() {
    QVERIFY(server.start());
    // The counts expected further down, five unread on the bell and six cards in the panel, have
    // to agree with this sample.
    QVERIFY(seedNotifications(server, sampleNotes()));
  }

  void screens() {
    // Declared before the window, so the window and its pages are destroyed while the context they
    // use still exists.
    TestApp app(server);
    MainWindow window(app.ctx());
    window.resize(1280, 800);
    QVERIFY(showActive(window));
    app.ctx().start();
    QVERIFY(waitFor([&] { return window.shownLocation() == "/auth"; }, 20000));
    auto* auth = qobject_cast<RegisterLoginScreen*>(window.currentPage());
    QVERIFY(auth);
    // The page can be on screen while it shows nothing but progress, so the view and its controls
    // are examined only after that has ended.
    QVERIFY(waitFor([&] { return !auth->showsProgressOnly(); }));
    QCOMPARE(auth->view(), AuthView::register_);
    QVERIFY(auth->modeToggleShown());  // also on a machine that knows no user
    shot(&window, "auth_register");

    QTest::mouseClick(auth->signInToggle(), Qt::LeftButton);
    QCOMPARE(auth->view(), AuthView::login);
    shot(&window, "auth_login");
    // Nothing has been typed yet, so this submit meets the check for an empty username.
    QTest::mouseClick(auth->submitButton(AuthView::login), Qt::LeftButton);
    QCOMPARE(auth->loginUser()->error(), QStringLiteral("Username is required"));
    shot(&window, "auth_login_errors");

    QTest::mouseClick(auth->forgotLink(), Qt::LeftButton);
    QCOMPARE(auth->view(), AuthView::forgotPasswordTotp);
    shot(&window, "auth_forgot_identity");
    QTest::mouseClick(auth->backLink(AuthView::forgotPasswordTotp), Qt::LeftButton);
    QTest::mouseClick(auth->registerToggle(), Qt::LeftButton);
    QCOMPARE(auth->view(), AuthView::register_);

    auth->regUser()->edit()->setText("operator1");
    auth->regEmail()->edit()->setText("operator1@example.org");
    auth->regPassword()->edit()->setText("gate-secret");
    auth->regConfirm()->edit()->setText("gate-secret");
    QTest::mouseClick(auth->submitButton(AuthView::register_), Qt::LeftButton);
    // The toggles above are compared straight after the click, but this view depends on the
    // server's answer to the registration and has to be waited for.
    QVERIFY(waitFor([&] { return auth->view() == AuthView::totpSetup; }));
    QVERIFY(auth->qrImage()->isVisible());
    // An unset property reads as false, so this fails only when the image is marked as a
    // placeholder.
    QVERIFY(!auth->qrImage()->property("placeholder").toBool());
    QVERIFY(auth->secretChip()->isVisible());
    shot(&window, "auth_totp_setup");
    // Read while the set-up is still pending, and kept in a local because the forgotten-password
    // step needs the same secret after logout.
    const QString secret = app.ctx().auth().value()->pendingTotp->totpSecret;
    auth->setupCode()->edit()->setText(totpCode(secret));
    QTest::mouseClick(auth->submitButton(AuthView::totpSetup), Qt::LeftButton);
    QVERIFY(waitFor([&] { return window.shownLocation() == "/dashboard"; }, 15000));

    auto* dash = qobject_cast<DashboardLayout*>(window.currentPage());
    QVERIFY(dash);
    QVERIFY(waitFor([&] { return dash->contentArea()->appBar()->bell()->unread() == 5; }));
    QVERIFY(waitFor([&] { return dash->contentArea()->appBar()->titleTrailing()->isVisible(); }));
    shot(&window, "dashboard_collapsed");
    QTest::mouseClick(dash->sidePanel()->toggle(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return dash->sidePanel()->width() == SidePanel::kExpandedWidth; }));
    shot(&window, "dashboard_expanded");
    QTest::mouseClick(dash->sidePanel()->item(DashboardSection::analytics), Qt::LeftButton);
    shot(&window, "dashboard_analytics");
    QTest::mouseClick(dash->sidePanel()->item(DashboardSection::cameras), Qt::LeftButton);

    QTest::mouseClick(dash->contentArea()->appBar()->bell(), Qt::LeftButton);
    // The panel is looked up without a wait, so the click itself has to create it as a descendant
    // of the window.
    auto* panel = window.findChild<nt::NotificationsPanel*>();
    QVERIFY(panel);
    // Sliding open and loading the list end independently, so the wait asks for both.
    QVERIFY(waitFor([&] { return panel->isOpenFully() && panel->view()->shownState() == "list"; }));
    QCOMPARE(panel->view()->cards().size(), 6);
    QCOMPARE(panel->unreadPill()->text(), QStringLiteral("5"));
    shot(&window, "notifications_panel");
    QTest::mouseClick(panel->view()->unreadFilter(), Qt::LeftButton);
    // The state may still read "list" from before the click; the drop from six cards to five is
    // what shows that the filter has worked.
    QVERIFY(waitFor([&] { return panel->view()->shownState() == "list" && panel->view()->cards().size() == 5; }));
    shot(&window, "notifications_panel_unread");
    // A QPointer turns null when its object is destroyed, so the wait below proves that closing
    // deletes the panel and does not merely hide it.
    QPointer<nt::NotificationsPanel> gone(panel);
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return gone.isNull(); }));

    // The page is read right after go(), which therefore has to switch pages before it returns.
    app.ctx().router().go("/notifications");
    auto* page = qobject_cast<nt::NotificationsScreen*>(window.currentPage());
    QVERIFY(page);
    QVERIFY(waitFor([&] { return page->view()->shownState() == "list"; }));
    QCOMPARE(page->view()->allFilter()->isEnabled(), true);
    shot(&window, "notifications_page");
    // Answers the confirmation without showing it. deleteLater() takes effect only back in the
    // event loop, so the dialog still exists while done() runs.
    setDialogOpener([](QDialog* d, std::function<void(int)> done) {
      d->deleteLater();
      if (done) done(QDialog::Accepted);
    });
    QTest::mouseClick(page->view()->clearButton(), Qt::LeftButton);
    // Without this, later dialogs would be accepted unseen too. No check stands between the two
    // calls, so a failing one cannot skip the reset.
    setDialogOpener({});
    QVERIFY(waitFor([&] { return page->view()->shownState() == "empty"; }));
    shot(&window, "notifications_page_empty");

    // Back to the sign-in page: the identity check and the new password.
    app.ctx().router().go("/dashboard");
    app.ctx().auth().logout();
    QVERIFY(waitFor([&] { return window.shownLocation() == "/auth"; }, 20000));
    // Looked up again because the window has shown other pages since the first lookup.
    auth = qobject_cast<RegisterLoginScreen*>(window.currentPage());
    QVERIFY(waitFor([&] { return !auth->showsProgressOnly(); }));
    QVERIFY(auth->modeToggleShown());  // also after logout
    QTest::mouseClick(auth->signInToggle(), Qt::LeftButton);
    QTest::mouseClick(auth->forgotLink(), Qt::LeftButton);
    auth->forgotUser()->edit()->setText("operator1");
    // The set-up took this step's code; the next step's is still accepted.
    auth->forgotCode()->edit()->setText(totpCode(secret, QDateTime::currentSecsSinceEpoch() + 30));
    QTest::mouseClick(auth->submitButton(AuthView::forgotPasswordTotp), Qt::LeftButton);
    QVERIFY(waitFor([&] { return auth->view() == AuthView::forgotPasswordReset; }));
    shot(&window, "auth_reset_password");
  }

  // Busy, loading and error states, with the server behind a slow relay
  // and then cut off.
  void slowAndAbsentServer() {
    TcpProxy relay(25025);
    TestApp app(server, relay.port());
    // A plain window instead of MainWindow: the test puts the screens in itself, and no route
    // decides what is shown.
    QMainWindow window;
    window.resize(1280, 800);
    QVERIFY(showActive(window));
    auto* auth = new RegisterLoginScreen(app.ctx());
    window.setCentralWidget(auth);
    // start() has not been called yet, so this state cannot have passed already.
    QVERIFY(auth->showsProgressOnly());  // no confirmed service session yet
    shot(&window, "auth_progress");
    app.ctx().start();
    QVERIFY(waitFor([&] { return !app.ctx().auth().isLoading(); }, 15000));
    app.ctx().auth().ensureServiceSession();
    QVERIFY(waitFor([&] { return !auth->showsProgressOnly(); }, 15000));

    QTest::mouseClick(auth->signInToggle(), Qt::LeftButton);
    spin(450);  // the cross-fade is over
    // This user exists if screens() ran before; when this test runs alone the name is unknown. The
    // login is refused either way.
    auth->loginUser()->edit()->setText("operator1");
    auth->loginPassword()->edit()->setText("wrong-password");
    QTest::mouseClick(auth->submitButton(AuthView::login), Qt::LeftButton);
    QVERIFY(auth->viewBusy(AuthView::login));
    // Taken before the answer can arrive (no event loop in between).
    QVERIFY(!saveScreenshot(&window, "auth_login_busy").isEmpty());
    QVERIFY(waitFor([&] { return !app.ctx().auth().isLoading(); }, 15000));
    shot(&window, "auth_login_refused");

    // Kept-alive connections go; new ones wait before reaching the server.
    relay.cut();
    QVERIFY(relay.restore());
    relay.setConnectDelay(4000);
    auto* page = new nt::NotificationsScreen(app.ctx(), true);
    // QMainWindow deletes the central widget it replaces, so auth must not be used from here on.
    window.setCentralWidget(page);
    // 100 ms here and 450 ms in shot() stay well inside the 4000 ms connect delay, so the picture
    // still shows the loading view.
    spin(100);
    QCOMPARE(page->view()->shownState(), QStringLiteral("loading"));
    shot(&window, "notifications_page_loading");
    // Cut while the request is waiting, which turns loading into an error. The relay is not
    // restored afterwards, so the panel opened below fails to load as well.
    relay.cut();
    QVERIFY(waitFor([&] { return page->view()->shownState() == "error"; }, 15000));
    shot(&window, "notifications_page_error");
    auto* panel = nt::showNotificationsPanel(page, app.ctx());
    QVERIFY(waitFor([&] { return panel->isOpenFully() && panel->view()->shownState() == "error"; }, 15000));
    shot(&window, "notifications_panel_error");
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  ShellWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "shell_wtest.moc"
