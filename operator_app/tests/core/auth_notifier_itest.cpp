// The session against the real server: the service sign-in, a stored token
// refused after a restart, no server (transport failure and retries, then
// recovery when the server answers), registration with TOTP, user sign-in,
// password reset, logout, answers that arrive after logout, and a server
// restarted under the running session.
#include <QJsonObject>
#include <QTest>
#include <QTimer>

#include "core/api_exceptions.h"
#include "features/notifications/notification_state.h"
#include "features/watchlist/watchlist_state.h"
#include "support/manual_scheduler.h"
#include "support/server_process.h"
#include "support/signed_in.h"
#include "support/tcp_proxy.h"
#include "support/test_app.h"
#include "support/totp.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::testing;
using pref_keys::kEmail;
using pref_keys::kLicenseToken;
using pref_keys::kUsername;
using pref_keys::kUserToken;

namespace {

bool settled(AuthNotifier& a) { return !a.isLoading(); }

// Waits until the session is not loading and no answer is pending.
bool waitSettled(AuthNotifier& a, int ms = 10000) { return waitFor([&] { return settled(a); }, ms); }

// What the loading page does while "/loading" is shown: sign the
// application in once the session is not loading.
class LoadingStandIn {
 public:
  explicit LoadingStandIn(AppContext& ctx) {
    QObject::connect(&timer_, &QTimer::timeout, [&ctx] {
      AuthNotifier& auth = ctx.auth();
      if (ctx.router().location() != "/loading" || auth.isLoading()) return;
      const auto& v = auth.value();
      if (!v || !v->serviceToken || !v->serviceTokenConfirmed) auth.ensureServiceSession();
    });
    timer_.start(50);
  }

 private:
  QTimer timer_;
};

bool signIn(AppContext& ctx, const QString& user, const QString& password) {
  bool done = false;
  ctx.auth().userLogin(user, password, {}, [&] { done = true; });
  return waitFor([&] { return done && ctx.router().location() == "/dashboard"; });
}

bool listsPlate(const WatchlistNotifier& list, const QString& plate) {
  if (!list.value()) return false;
  for (const auto& e : list.value()->entries)
    if (e.plateNumber == plate) return true;
  return false;
}

enum class RestartSeenBy { requestBurst, notificationSocket, userSignIn };

}  // namespace

Q_DECLARE_METATYPE(RestartSeenBy)

class AuthNotifierITest : public QObject {
  Q_OBJECT

 private slots:
  void firstStartSignsInAndRouterGoesToAuth() {
    ServerProcess server;
    QVERIFY(server.start());
    TestApp app(server);
    app.ctx().start();
    QCOMPARE(app.ctx().router().location(), QStringLiteral("/loading"));
    QVERIFY(waitSettled(app.ctx().auth()));
    QVERIFY(app.ctx().auth().value() == AuthState{});  // empty store: no session

    app.ctx().auth().ensureServiceSession();
    QVERIFY(waitFor([&] { return app.ctx().router().location() == "/auth"; }));
    const auto& s = *app.ctx().auth().value();
    QVERIFY(s.serviceTokenConfirmed);
    QCOMPARE(app.tokens().read(kLicenseToken), s.serviceToken);
    QCOMPARE(s.serviceToken->size(), 64);
  }

  void storedTokenRefusedAfterRestart() {
    ServerProcess server;
    QVERIFY(server.start());
    QString token;
    {
      TestApp first(server);
      first.ctx().start();
      QVERIFY(waitSettled(first.ctx().auth()));
      first.ctx().auth().ensureServiceSession();
      QVERIFY(waitFor([&] { return first.ctx().router().location() == "/auth"; }));
      token = *first.tokens().read(kLicenseToken);
    }
    QVERIFY(server.restart());  // tokens live in the server's memory only

    TestApp app(server);
    app.tokens().write(kLicenseToken, token);
    app.tokens().write(kUserToken, "old-user");
    app.plain().write(kUsername, "ann");
    app.plain().write(kEmail, "ann@example.com");
    app.ctx().start();
    QVERIFY(!app.tokens().read(kUserToken));  // removed at every start
    QVERIFY(waitSettled(app.ctx().auth()));
    // Refused with 401: the four keys are gone, the state is no session.
    QVERIFY(app.ctx().auth().value() == AuthState{});
    for (const auto& k : {kLicenseToken, kUserToken}) QVERIFY(!app.tokens().read(k));
    for (const auto& k : {kUsername, kEmail}) QVERIFY(!app.plain().read(k));
    app.ctx().auth().ensureServiceSession();
    QVERIFY(waitFor([&] { return app.ctx().router().location() == "/auth"; }));
    QVERIFY(*app.tokens().read(kLicenseToken) != token);
  }

  void unreachableServerThenRecovery() {
    // A stored token while no server runs: kept, not confirmed, and the
    // confirmation retried until the server answers; the old token is then
    // refused and replaced by a fresh sign-in.
    ServerProcess server;
    QVERIFY(server.start());
    TcpProxy relay(25025);
    relay.cut();  // the server is away
    ManualScheduler sched;
    TestApp app(server, relay.port(), sched);
    app.tokens().write(kLicenseToken, "feedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeed");
    app.plain().write(kUsername, "ann");
    app.ctx().start();
    AuthNotifier& auth = app.ctx().auth();
    QVERIFY(waitSettled(auth));
    QVERIFY(auth.value()->serviceToken);
    QVERIFY(!auth.value()->serviceTokenConfirmed);
    QVERIFY(auth.value()->userKnown);
    QCOMPARE(app.ctx().router().location(), QStringLiteral("/loading"));
    QCOMPARE(apiExceptionOf(auth.lastServiceFailure())->code(), QStringLiteral("NO_INTERNET"));

    auth.ensureServiceSession();
    QVERIFY(waitFor([&] { return auth.serviceRetryPending(); }));
    QVERIFY(auth.isLoading());
    QVERIFY(sched.runNext());  // second attempt, still no server
    QVERIFY(waitFor([&] { return auth.serviceRetryPending(); }));
    QCOMPARE(sched.requestedDelays().size(), size_t(2));
    QCOMPARE(sched.requestedDelays()[1], std::chrono::milliseconds(400));

    QVERIFY(relay.restore());
    QVERIFY(sched.runNext());
    QVERIFY(waitFor([&] { return app.ctx().router().location() == "/auth"; }));
    QVERIFY(auth.value()->serviceTokenConfirmed);
    QVERIFY(auth.value()->serviceToken != QStringLiteral("feedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeed"));
    QVERIFY(!auth.lastServiceFailure());
  }

  void failedSignInRetriesThenErrorThenRetryButton() {
    ServerProcess server;
    QVERIFY(server.start());
    TcpProxy relay(25025);
    relay.cut();
    ManualScheduler sched;
    TestApp app(server, relay.port(), sched);
    app.ctx().start();
    AuthNotifier& auth = app.ctx().auth();
    QVERIFY(waitSettled(auth));
    auth.ensureServiceSession();
    for (int i = 0; i < 10; ++i) {
      QVERIFY(waitFor([&] { return auth.serviceRetryPending(); }));
      QVERIFY(auth.isLoading());
      QVERIFY(sched.runNext());
    }
    QVERIFY(waitFor([&] { return auth.hasError(); }));
    QCOMPARE(apiErrorMessage(auth.error()), QStringLiteral("No internet connection. Please check your network."));
    QCOMPARE(app.ctx().router().location(), QStringLiteral("/loading"));

    QVERIFY(relay.restore());
    auth.retryServiceSessionNow();
    QVERIFY(waitFor([&] { return app.ctx().router().location() == "/auth"; }));
  }

  void registrationTotpSignInResetAndLogout() {
    ServerProcess server;
    QVERIFY(server.start());
    TestApp app(server);
    app.ctx().start();
    AuthNotifier& auth = app.ctx().auth();
    QVERIFY(waitSettled(auth));
    auth.ensureServiceSession();
    QVERIFY(waitFor([&] { return app.ctx().router().location() == "/auth"; }));

    // Registration: enrolment pending, the name stored, no e-mail stored.
    bool done = false;
    auth.registerUser("carol", "", "secret-1", [&] { done = true; });
    QVERIFY(waitFor([&] { return done; }));
    QVERIFY(!auth.lastUserFailure());
    QVERIFY(auth.value()->pendingTotp);
    const TotpSetupData enrolment = *auth.value()->pendingTotp;
    QVERIFY(!enrolment.qrCode.isEmpty());
    QVERIFY(!enrolment.totpSecret.isEmpty());
    QCOMPARE(*app.plain().read(kUsername), QStringLiteral("carol"));
    QVERIFY(!app.plain().read(kEmail));
    QCOMPARE(*auth.value()->email, QString());

    // A taken name: the server's text, the state as before.
    done = false;
    auth.registerUser("carol", "c@example.com", "secret-1", [&] { done = true; });
    QVERIFY(waitFor([&] { return done; }));
    QCOMPARE(apiErrorMessage(auth.lastUserFailure()), QStringLiteral("Username 'carol' already exists"));
    QVERIFY(auth.value()->pendingTotp);

    // A wrong code keeps the enrolment.
    done = false;
    auth.verifyRegistrationTotp("carol", "000000", [&] { done = true; });
    QVERIFY(waitFor([&] { return done; }));
    QVERIFY(auth.lastUserFailure());
    QVERIFY(auth.value()->pendingTotp);

    // The server takes each 30 s step once per user: one step each for the
    // registration and the two reset verifications (all within its window).
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString codeA = totpCode(enrolment.totpSecret, now - 30);
    const QString codeB = totpCode(enrolment.totpSecret, now);
    const QString codeC = totpCode(enrolment.totpSecret, now + 30);

    // The right code: verified, then signed in automatically -> /dashboard.
    done = false;
    auth.verifyRegistrationTotp("carol", codeA, [&] { done = true; });
    QVERIFY(waitFor([&] { return done; }));
    QVERIFY2(!auth.lastUserFailure(), qPrintable(apiErrorMessage(auth.lastUserFailure())));
    QVERIFY(auth.value()->userSignedIn());
    QVERIFY(app.tokens().read(kUserToken));
    QVERIFY(waitFor([&] { return app.ctx().router().location() == "/dashboard"; }));
    // Unknown locations change nothing; the stream route is reachable.
    app.ctx().router().go("/nowhere");
    QCOMPARE(app.ctx().router().location(), QStringLiteral("/dashboard"));
    app.ctx().router().go("/camera/7/stream");
    QCOMPARE(app.ctx().router().location(), QStringLiteral("/camera/7/stream"));

    // Logout: every key gone, back to /loading, then signed in again -> /auth.
    auth.logout();
    QVERIFY(auth.value() == AuthState{});
    QCOMPARE(app.ctx().router().location(), QStringLiteral("/loading"));
    for (const auto& k : {kLicenseToken, kUserToken}) QVERIFY(!app.tokens().read(k));
    auth.ensureServiceSession();
    QVERIFY(waitFor([&] { return app.ctx().router().location() == "/auth"; }));

    // Wrong password: error, then the previous state; no key changes.
    const AuthState before = *auth.value();
    int errors = 0;
    auto conn = connect(&auth, &StateHolderBase::changed, [&] { errors += auth.hasError(); });
    done = false;
    auth.userLogin("carol", "wrong-password", {}, [&] { done = true; });
    QVERIFY(waitFor([&] { return done; }));
    disconnect(conn);
    QCOMPARE(errors, 1);
    QCOMPARE(apiErrorMessage(auth.lastUserFailure()), QStringLiteral("Invalid username/email or password"));
    QVERIFY(*auth.value() == before);
    QVERIFY(!app.tokens().read(kUserToken));
    QCOMPARE(app.ctx().router().location(), QStringLiteral("/auth"));
    // Refusals of the person's own credentials leave the service token alone.
    QCOMPARE(auth.refusedSessions(), 0);

    // Password reset: a too-short password uses the reset token up.
    auto token = await<QString>([&](auto cb) { auth.verifyForgotPasswordTotp("carol", codeB, nullptr, cb); });
    QVERIFY2(token.ok(), token.ok() ? "" : qPrintable(token.error()->displayText()));
    auto shortPw = await<Done>([&](auto cb) { auth.resetPassword(token.value(), "abc", nullptr, cb); });
    QVERIFY(!shortPw.ok());
    QCOMPARE(apiErrorMessage(shortPw.error()), QStringLiteral("Password must be at least 6 characters."));
    auto reused = await<Done>([&](auto cb) { auth.resetPassword(token.value(), "secret-2", nullptr, cb); });
    QCOMPARE(apiErrorMessage(reused.error()), QStringLiteral("Invalid or expired reset token."));
    token = await<QString>([&](auto cb) { auth.verifyForgotPasswordTotp("carol", codeC, nullptr, cb); });
    QVERIFY(token.ok());
    QVERIFY(await<Done>([&](auto cb) { auth.resetPassword(token.value(), "secret-2", nullptr, cb); }).ok());
    auto badCode = await<QString>([&](auto cb) { auth.verifyForgotPasswordTotp("carol", "000000", nullptr, cb); });
    QCOMPARE(apiErrorMessage(badCode.error()), QStringLiteral("Invalid username or TOTP code."));

    done = false;
    auth.userLogin("CAROL", "secret-2", {}, [&] { done = true; });
    QVERIFY(waitFor([&] { return done; }));
    QVERIFY(auth.value()->userSignedIn());
    QCOMPARE(*auth.value()->username, QStringLiteral("carol"));
    QVERIFY(waitFor([&] { return app.ctx().router().location() == "/dashboard"; }));

    // A sign-in whose answer arrives after logout changes nothing.
    auth.logout();
    auth.ensureServiceSession();
    QVERIFY(waitFor([&] { return app.ctx().router().location() == "/auth"; }));
    done = false;
    auth.userLogin("carol", "secret-2", {}, [&] { done = true; });
    auth.logout();
    QVERIFY(waitFor([&] { return done; }));
    QVERIFY(auth.value() == AuthState{});
    QVERIFY(!app.tokens().read(kUserToken));
    QCOMPARE(app.ctx().router().location(), QStringLiteral("/loading"));
  }

  // The server restarts under a running session: whatever meets the dead
  // service token first (a burst of requests at once, the notification
  // socket's refused reopening, a user's Sign In on "/auth"), the session is
  // dropped once, the application signs in again and reaches "/auth", the
  // user signs in again, and held lists load what changed meanwhile.
  void serverRestartSignsInAgainOnce_data() {
    QTest::addColumn<RestartSeenBy>("seenBy");
    QTest::newRow("burst of requests") << RestartSeenBy::requestBurst;
    QTest::newRow("notification socket") << RestartSeenBy::notificationSocket;
    QTest::newRow("sign-in on /auth") << RestartSeenBy::userSignIn;
  }
  void serverRestartSignsInAgainOnce() {
    QFETCH(RestartSeenBy, seenBy);
    ServerProcess server;
    QVERIFY(server.start());
    {
      SignedInClient other;
      QVERIFY(other.signInService(server));
      QVERIFY(other.signInUser("ann", "secret-1", QJsonValue()));
    }
    TestApp app(server);
    LoadingStandIn loading(app.ctx());
    app.ctx().start();
    AuthNotifier& auth = app.ctx().auth();
    QVERIFY(waitFor([&] { return app.ctx().router().location() == "/auth"; }));
    WatchlistNotifier* watchlist = nullptr;
    notifications::NotificationNotifier* notices = nullptr;
    if (seenBy != RestartSeenBy::userSignIn) {
      QVERIFY(signIn(app.ctx(), "ann", "secret-1"));
      watchlist = &app.ctx().shared<WatchlistNotifier>();
      QVERIFY(waitFor([&] { return watchlist->status() == StateHolderBase::Status::Data; }));
    }
    if (seenBy == RestartSeenBy::notificationSocket) {
      notices = &notifications::notificationProvider(app.ctx());
      QVERIFY(waitFor([&] { return notices->liveConnections() == 1 && !notices->isLoading(); }));
    }
    const QString oldToken = *auth.value()->serviceToken;
    int emptied = 0, errors = 0;
    connect(&auth, &StateHolderBase::changed, [&] {
      emptied += auth.status() == StateHolderBase::Status::Data && auth.value() == AuthState{};
      errors += auth.hasError();
    });

    QVERIFY(server.restart());
    {
      SignedInClient other;  // meanwhile, someone else adds a plate
      QVERIFY(other.signInService(server));
      QVERIFY(await<QJsonObject>([&](auto done) {
                other.api().post("/api/alerts/watchlist", QJsonObject{{"plate_number", "ZZ99AWAY"}}, nullptr,
                                        done);
              }).ok());
    }
    int answered = 0;
    const QStringList routes = {"/api/cameras", "/api/alerts/watchlist", "/api/alerts/config", "/api/notifications"};
    bool signInDone = false;
    switch (seenBy) {
      case RestartSeenBy::requestBurst:
        for (int i = 0; i < 24; ++i)
          app.ctx().api().get(routes[i % routes.size()], {}, nullptr, [&](Result<QJsonObject>) { ++answered; });
        break;
      case RestartSeenBy::notificationSocket:
        break;  // no request at all: the socket's reopening meets the refusal
      case RestartSeenBy::userSignIn:
        auth.userLogin("ann", "secret-1", {}, [&] { signInDone = true; });
        break;
    }
    QVERIFY(waitFor([&] {
      const auto& v = auth.value();
      return app.ctx().router().location() == "/auth" && v && v->serviceTokenConfirmed && v->serviceToken != oldToken;
    }, 30000));
    if (seenBy == RestartSeenBy::requestBurst) QVERIFY(waitFor([&] { return answered == 24; }));
    if (seenBy == RestartSeenBy::userSignIn) QVERIFY(waitFor([&] { return signInDone; }));
    spin(300);  // late refusals of the old token change nothing
    QCOMPARE(auth.refusedSessions(), 1);
    QCOMPARE(emptied, 1);
    QCOMPARE(errors, 0);  // the refused sign-in is not shown as the user's failure
    QCOMPARE(app.tokens().read(kLicenseToken), auth.value()->serviceToken);
    QVERIFY(!app.tokens().read(kUserToken));
    QVERIFY(!app.plain().read(kUsername));
    QCOMPARE(app.ctx().router().location(), QStringLiteral("/auth"));

    QVERIFY(signIn(app.ctx(), "ann", "secret-1"));
    QCOMPARE(auth.refusedSessions(), 1);
    if (watchlist) QVERIFY(waitFor([&] { return listsPlate(*watchlist, "ZZ99AWAY"); }));
    if (notices) {
      QVERIFY(waitFor([&] { return notices->liveConnections() == 2; }, 15000));
      QCOMPARE(notices->socket().state(), WebSocketConnectionState::connected);
    }
  }

  void guardsWithoutRequests() {
    ServerProcess server;  // never started: nothing may be sent
    TestApp app(server);
    AuthNotifier& auth = app.ctx().auth();
    app.ctx().start();
    QVERIFY(waitSettled(auth));
    bool done = false;
    auth.userLogin("x", "y", {}, [&] { done = true; });
    QVERIFY(done);
    QCOMPARE(auth.error()->displayText(), QStringLiteral("Exception: License token required for user login"));
    done = false;
    auth.registerUser("x", "", "y", [&] { done = true; });
    QVERIFY(done);
    QCOMPARE(auth.error()->displayText(), QStringLiteral("Exception: License token required for registration"));
    int changes = 0;
    connect(&auth, &StateHolderBase::changed, [&] { ++changes; });
    auth.verifyRegistrationTotp("x", "123456");
    QCOMPARE(changes, 0);
  }
};

QTEST_GUILESS_MAIN(AuthNotifierITest)
#include "auth_notifier_itest.moc"
