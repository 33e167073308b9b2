// The settings page's profile against the real server: the signed-in
// user's row, and after a server restart the refused session token shown
// at once instead of after half a minute of retries.
#include <QTest>

#include "core/api_exceptions.h"
#include "features/settings/user_profile_state.h"
#include "support/manual_scheduler.h"
#include "support/signed_in.h"

using namespace korvane::app;
using namespace korvane::app::testing;

class UserProfileITest : public QObject {
  Q_OBJECT

 private slots:
  void profileAndRestart() {
    ServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.log()));
    SignedInClient app;
    QVERIFY(app.signInService(server));
    QVERIFY(app.signInUser("ana_maria", "secret-pass-1", "ana@example.org"));

    ManualScheduler sched;
    {
      UserProfileNotifier profile(app.api(), nullptr, sched);
      QVERIFY(waitFor([&] { return !profile.isLoading(); }));
      QVERIFY2(profile.status() == StateHolderBase::Status::Data,
               profile.error() ? qPrintable(profile.error()->displayText()) : "");
      QCOMPARE(profile.value()->username, QStringLiteral("ana_maria"));
      QCOMPARE(profile.value()->email, QStringLiteral("ana@example.org"));
      QVERIFY(profile.value()->userId > 0);
      QCOMPARE(profileInitials(profile.value()->username), QStringLiteral("AM"));
    }

    // A restart forgets every token; the service signs in again, the stored
    // user session token stays dead.
    QVERIFY(server.restart());
    QVERIFY(app.signInService(server));
    UserProfileNotifier profile(app.api(), nullptr, sched);
    QVERIFY(waitFor([&] { return !profile.isLoading() || sched.pendingCount() > 0; }));
    QVERIFY(profile.hasError());
    QCOMPARE(sched.pendingCount(), 0);
    QCOMPARE(apiExceptionOf(profile.error())->statusCode().value_or(0), 401);
    QCOMPARE(apiErrorMessage(profile.error()), QStringLiteral("Invalid or expired user session token"));
  }
};

QTEST_GUILESS_MAIN(UserProfileITest)
#include "user_profile_itest.moc"
