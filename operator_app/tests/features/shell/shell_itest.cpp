// The sign-in page and the notification page against the real server
// (offscreen): registration with the authenticator, a set-up left through
// its link, a wrong password, Enter during a sign-in under way, a full
// sign-in, a reset whose token was already used; the notification page's
// first load beside the socket's first burst, mark read, a mark of an id
// the server does not hold, mark all read and clear.
#include <QApplication>
#include <QLabel>
#include <QTest>

#include "core/api_exceptions.h"
#include "features/auth/register_login_screen.h"
#include "features/notifications/notification_state.h"
#include "features/notifications/notifications_screen.h"
#include "features/shell/shell_seed.h"
#include "support/server_process.h"
#include "support/tcp_proxy.h"
#include "support/test_app.h"
#include "support/totp.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;
namespace nt = korvane::app::notifications;

namespace {

QStringList toasts() {
  QStringList out;
  for (auto* t : AppNotification::desktopToasts()) out << t->message();
  return out;
}

void dropToasts() {
  for (auto* t : AppNotification::desktopToasts()) delete t;
}

bool signedInApp(TestApp& app) {
  app.ctx().start();
  if (!waitFor([&] { return !app.ctx().auth().isLoading(); }, 15000)) return false;
  app.ctx().auth().ensureServiceSession();
  return waitFor([&] {
    const auto& v = app.ctx().auth().value();
    return !app.ctx().auth().isLoading() && v && v->serviceTokenConfirmed;
  }, 15000);
}

}  // namespace

class ShellITest : public QObject {
  Q_OBJECT
  ServerProcess server;

 private slots:
  void initTestCase() {
    QVERIFY(server.start());
    QVERIFY(seedNotifications(server, sampleNotes()));
  }
  void cleanup() { dropToasts(); }

  void signInRegisterAndReset() {
    TcpProxy relay(25025);
    TestApp app(server, relay.port());
    QVERIFY(signedInApp(app));
    AuthNotifier& auth = app.ctx().auth();

    QWidget window;
    window.resize(1280, 800);
    auto* screen = new RegisterLoginScreen(app.ctx(), &window);
    screen->resize(window.size());
    window.show();
    // A machine that knows no user: registration first, the switch shown.
    QCOMPARE(screen->view(), AuthView::register_);
    QVERIFY(screen->modeToggleShown());
    QCOMPARE(screen->subtitle(), QStringLiteral("Create an account to get started"));

    // Register, then leave the set-up through its link.
    screen->regUser()->edit()->setText("walker");
    screen->regEmail()->edit()->setText("walker@example.org");
    screen->regPassword()->edit()->setText("walker-pw");
    screen->regConfirm()->edit()->setText("walker-pw");
    QTest::keyClick(screen->regConfirm()->edit(), Qt::Key_Return);  // Enter in the last field submits
    QVERIFY(waitFor([&] { return screen->view() == AuthView::totpSetup; }));
    QTest::mouseClick(screen->backLink(AuthView::totpSetup), Qt::LeftButton);
    QCOMPARE(screen->view(), AuthView::login);
    QVERIFY(screen->modeToggleShown());

    // A wrong password: the server's text in an error toast; the page stays
    // on sign-in instead of going back to the set-up left behind.
    screen->loginUser()->edit()->setText("walker");
    screen->loginPassword()->edit()->setText("not-the-password");
    QTest::mouseClick(screen->submitButton(AuthView::login), Qt::LeftButton);
    QVERIFY(waitFor([&] { return toasts().contains("Invalid username/email or password"); }));
    QVERIFY(waitFor([&] { return !auth.isLoading(); }));
    QCOMPARE(screen->view(), AuthView::login);
    dropToasts();

    // Enter while the sign-in is under way sends nothing more.
    screen->setView(AuthView::register_);
    screen->regUser()->edit()->setText("runner");
    screen->regEmail()->edit()->setText("runner@example.org");
    screen->regPassword()->edit()->setText("runner-pw");
    screen->regConfirm()->edit()->setText("runner-pw");
    QTest::mouseClick(screen->submitButton(AuthView::register_), Qt::LeftButton);
    QVERIFY(waitFor([&] { return screen->view() == AuthView::totpSetup; }));
    const QString secret = auth.value()->pendingTotp->totpSecret;
    relay.setConnectDelay(1500);
    screen->setupCode()->edit()->setText(totpCode(secret));
    QTest::mouseClick(screen->submitButton(AuthView::totpSetup), Qt::LeftButton);
    QVERIFY(screen->viewBusy(AuthView::totpSetup));
    QVERIFY(!screen->submitButton(AuthView::totpSetup)->isEnabled());
    const quint64 generation = auth.generation();
    QTest::keyClick(screen->setupCode()->edit(), Qt::Key_Return);
    QCOMPARE(auth.generation(), generation);
    QVERIFY(waitFor([&] { return app.ctx().router().location() == "/dashboard"; }, 15000));
    relay.setConnectDelay(0);
    QVERIFY(auth.value()->userSignedIn());
    QCOMPARE(auth.value()->username, std::optional<QString>("runner"));

    // After logout the switch is still there; reset with a token that
    // another use spent: back to the identity check.
    auth.logout();
    QVERIFY(signedInApp(app));
    delete screen;
    screen = new RegisterLoginScreen(app.ctx(), &window);
    screen->resize(window.size());
    screen->show();
    QVERIFY(screen->modeToggleShown());
    QTest::mouseClick(screen->signInToggle(), Qt::LeftButton);
    QTest::mouseClick(screen->forgotLink(), Qt::LeftButton);
    QCOMPARE(screen->view(), AuthView::forgotPasswordTotp);
    screen->forgotUser()->edit()->setText("runner");
    screen->forgotCode()->edit()->setText("+12345");
    QTest::mouseClick(screen->submitButton(AuthView::forgotPasswordTotp), Qt::LeftButton);
    QCOMPARE(screen->forgotCode()->error(), QStringLiteral("Digits only"));
    screen->forgotCode()->edit()->setText(totpCode(secret, QDateTime::currentSecsSinceEpoch() + 30));
    QTest::mouseClick(screen->submitButton(AuthView::forgotPasswordTotp), Qt::LeftButton);
    QVERIFY(waitFor([&] { return screen->view() == AuthView::forgotPasswordReset; }));
    QCOMPARE(screen->verifiedBanner()->text(), QStringLiteral("Identity verified for runner"));
    const QString token = screen->resetToken().value();
    auto spent = await<korvane::app::Done>([&](auto done) { auth.resetPassword(token, "elsewhere-pw", nullptr, done); });
    QVERIFY(spent.ok());
    screen->newPassword()->edit()->setText("runner-pw2");
    screen->newConfirm()->edit()->setText("runner-pw2");
    QTest::mouseClick(screen->submitButton(AuthView::forgotPasswordReset), Qt::LeftButton);
    QVERIFY(waitFor([&] { return screen->view() == AuthView::forgotPasswordTotp; }));
    QVERIFY(!screen->resetToken());
    QVERIFY(toasts().join("\n").contains("Invalid or expired reset token."));

    // The other use set the password that now signs in.
    QTest::mouseClick(screen->backLink(AuthView::forgotPasswordTotp), Qt::LeftButton);
    screen->loginUser()->edit()->setText("runner");
    screen->loginPassword()->edit()->setText("elsewhere-pw");
    QTest::keyClick(screen->loginPassword()->edit(), Qt::Key_Return);
    QVERIFY(waitFor([&] { return auth.value() && auth.value()->userSignedIn(); }));
  }

  void notificationPage() {
    TestApp app(server);
    QVERIFY(signedInApp(app));
    auto& holder = nt::notificationProvider(app.ctx());
    nt::NotificationsScreen page(app.ctx(), true);
    page.resize(1200, 800);
    page.show();
    nt::NotificationsView* view = page.view();
    // The first load and the socket's first burst of the five unread: one
    // card each, the server's count.
    QVERIFY(waitFor([&] { return view->shownState() == "list" && holder.liveConnections() > 0; }));
    spin(300);
    QCOMPARE(view->cards().size(), 6);
    QCOMPARE(holder.unreadCount(), 5);
    QCOMPARE(view->unreadFilter()->text(), QStringLiteral("Unread (5)"));
    QVERIFY(view->markAllButton()->isVisible());

    // Mark one read: toast, "Read" badge, the server's count.
    nt::NotificationCard* first = view->cards().value(0);
    const QString firstId = first->notification().id;
    QTest::mouseClick(first->markReadButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return toasts().contains("Notification marked as read"); }));
    QVERIFY(waitFor([&] { return holder.unreadCount() == 4; }));
    for (auto* c : view->cards())
      if (c->notification().id == firstId) QVERIFY(c->notification().read && !c->markReadButton());

    // An id the server does not hold: error toast, the list stays.
    dropToasts();
    view->markRead("no-such-notification");
    QVERIFY(waitFor([&] { return toasts().contains("Failed to mark notification as read"); }));
    QCOMPARE(view->shownState(), QStringLiteral("list"));
    QCOMPARE(view->cards().size(), 6);
    QCOMPARE(holder.unreadCount(), 4);

    QTest::mouseClick(view->markAllButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return toasts().contains("All notifications marked as read"); }));
    QVERIFY(waitFor([&] { return holder.unreadCount() == 0; }));
    QVERIFY(!view->markAllButton()->isVisible());
    QVERIFY(view->clearButton()->isVisible());

    // Cancelling the question sends nothing; "Clear All" clears.
    int answer = QDialog::Rejected;
    setDialogOpener([&answer](QDialog* d, std::function<void(int)> done) {
      d->deleteLater();
      done(answer);
    });
    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    spin(300);
    QCOMPARE(view->cards().size(), 6);
    answer = QDialog::Accepted;
    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    setDialogOpener({});
    QVERIFY(waitFor([&] { return view->shownState() == "empty"; }));
    QVERIFY(toasts().contains("All notifications cleared"));
    view->refreshList();
    QVERIFY(waitFor([&] { return view->shownState() == "empty" && !holder.isLoading(); }));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  ShellITest t;
  return QTest::qExec(&t, argc, argv);
}
#include "shell_itest.moc"
