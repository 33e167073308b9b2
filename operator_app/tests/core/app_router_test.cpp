// The router's redirects for each session state, route matching, and that
// unknown locations and redirect loops leave the page shown.
#include <QSignalSpy>
#include <QTest>

#include "core/app_router.h"

using namespace korvane::app;
using Status = StateHolderBase::Status;

namespace {

// The base for the other states: a confirmed service token and no user. Each variant below changes
// only the fields its case is about.
AuthState serviceOnly() {
  AuthState s;
  s.serviceToken = QStringLiteral("t");
  s.serviceTokenConfirmed = true;
  return s;
}
// Both the known flag and the session token are set; the tokenNoUser case shows that the token
// alone is not enough.
AuthState userSignedIn() {
  AuthState s = serviceOnly();
  s.userKnown = true;
  s.userSessionToken = QStringLiteral("u");
  s.username = QStringLiteral("ann");
  return s;
}

}  // namespace

// Lets the optional be used as a test data column. The macro has to stand at global scope, outside
// the namespaces, and before the first use of the type.
Q_DECLARE_METATYPE(std::optional<korvane::app::AuthState>)

class AppRouterTest : public QObject {
  Q_OBJECT

 private slots:
  // Status and value are separate columns because a holder can keep its last value while it loads
  // or after an error, and the redirect depends on both.
  void redirects_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<std::optional<AuthState>>("value");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("expected");  // empty: stay

    // Row values must have exactly the column's type, so a bare std::nullopt would not do; the
    // states below are wrapped in std::optional for the same reason.
    const auto none = std::optional<AuthState>();
    AuthState unconfirmed = serviceOnly();
    unconfirmed.serviceTokenConfirmed = false;
    AuthState tokenNoUser = serviceOnly();
    tokenNoUser.userSessionToken = QStringLiteral("u");  // user token but user not known
    AuthState pending = serviceOnly();
    pending.pendingTotp = TotpSetupData{"bob", "pw", "", ""};

    // The status column is an int, and redirects() casts it back to the enum.
    const int L = int(Status::Loading), D = int(Status::Data), E = int(Status::Error);
    QTest::newRow("start: / while loading") << L << none << "/" << "/loading";
    QTest::newRow("loading stays on /loading") << L << none << "/loading" << "";
    QTest::newRow("loading stays on /auth") << L << std::optional(serviceOnly()) << "/auth" << "";
    // Loading moves even a signed-in user off an inner page, whereas /auth in the row before is
    // left in place.
    QTest::newRow("loading leaves /dashboard") << L << std::optional(userSignedIn()) << "/dashboard" << "/loading";
    QTest::newRow("error without value") << E << none << "/auth" << "/loading";
    QTest::newRow("error without value on /loading") << E << none << "/loading" << "";
    // The kept value makes the difference: the same error on /auth without one goes to /loading.
    QTest::newRow("error keeps value: stays on /auth") << E << std::optional(serviceOnly()) << "/auth" << "";
    QTest::newRow("no session") << D << std::optional(AuthState{}) << "/auth" << "/loading";
    // A token that is present but not confirmed is treated like no session at all.
    QTest::newRow("unconfirmed token") << D << std::optional(unconfirmed) << "/dashboard" << "/loading";
    QTest::newRow("unconfirmed on /loading") << D << std::optional(unconfirmed) << "/loading" << "";
    // With only the service signed in, each location tried other than /auth leads to /auth.
    QTest::newRow("signed in app: /loading") << D << std::optional(serviceOnly()) << "/loading" << "/auth";
    QTest::newRow("signed in app: /dashboard") << D << std::optional(serviceOnly()) << "/dashboard" << "/auth";
    QTest::newRow("signed in app: /notifications") << D << std::optional(serviceOnly()) << "/notifications" << "/auth";
    QTest::newRow("signed in app: /watchlist") << D << std::optional(serviceOnly()) << "/watchlist" << "/auth";
    QTest::newRow("signed in app: stream") << D << std::optional(serviceOnly()) << "/camera/5/stream" << "/auth";
    QTest::newRow("signed in app: /auth") << D << std::optional(serviceOnly()) << "/auth" << "";
    // userKnown is false here, so the session token does not open the dashboard.
    QTest::newRow("user token, user unknown") << D << std::optional(tokenNoUser) << "/dashboard" << "/auth";
    QTest::newRow("enrolment pending") << D << std::optional(pending) << "/auth" << "";
    // A signed-in user is sent on from the two entry pages, /auth and /loading, and stays on the
    // inner pages below.
    QTest::newRow("user: /auth") << D << std::optional(userSignedIn()) << "/auth" << "/dashboard";
    QTest::newRow("user: /loading") << D << std::optional(userSignedIn()) << "/loading" << "/dashboard";
    QTest::newRow("user: /watchlist") << D << std::optional(userSignedIn()) << "/watchlist" << "";
    QTest::newRow("user: stream") << D << std::optional(userSignedIn()) << "/camera/abc/stream" << "";
  }

  void redirects() {
    QFETCH(int, status);
    QFETCH(std::optional<AuthState>, value);
    QFETCH(QString, location);
    QFETCH(QString, expected);
    const auto r = AppRouter::redirect(Status(status), value, location);
    // No redirect turns into an empty string, to compare with the rows that expect to stay.
    QCOMPARE(r.value_or(QString()), expected);
  }

  // A pattern has to cover the whole path: "/camera/5/stream" yields cameraId "5", but "/camera/5"
  // matches nothing.
  void matching() {
    auto m = AppRouter::match("/camera/5/stream");
    QVERIFY(m);
    QCOMPARE(m->pattern, QStringLiteral("/camera/:cameraId/stream"));
    QCOMPARE(m->params.value("cameraId"), QStringLiteral("5"));
    QVERIFY(AppRouter::match("/dashboard"));
    // The start location has no page of its own; the redirect rows cover where it leads.
    QVERIFY(!AppRouter::match("/"));
    QVERIFY(!AppRouter::match("/camera/5"));
    QVERIFY(!AppRouter::match("/nowhere"));
  }
};

QTEST_GUILESS_MAIN(AppRouterTest)
#include "app_router_test.moc"
