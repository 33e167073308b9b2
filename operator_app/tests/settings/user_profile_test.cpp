// The settings page's profile: reading the answer, the user code, the
// initials, and which failures of GET /api/auth/me are retried.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "core/api_exceptions.h"
#include "features/settings/user_profile_state.h"
#include "support/manual_scheduler.h"
#include "support/stub_http_server.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::testing;

// Checks the profile logic without widgets. The initials and the JSON reading are tested as plain
// functions, and the retry rule by giving the state holder one canned answer and looking at
// whether it ends in an error or leaves a retry in the scheduler. The slots ending in _data feed
// rows to the slot of the same name.
class UserProfileTest : public QObject {
  Q_OBJECT

 private slots:
  // Blanks and underscores both split the name and empty parts are dropped. Two or more parts give
  // the first letters of the first two: "ana  maria_lopez" gives AM. A single part gives up to two
  // of its own letters, so "bob_" becomes BO, and no part at all gives "?".
  void initials_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("initials");
    QTest::newRow("blank") << "john smith" << "JS";
    QTest::newRow("underscore") << "john_smith" << "JS";
    QTest::newRow("runs") << "ana  maria_lopez" << "AM";
    QTest::newRow("one part") << "bob" << "BO";
    QTest::newRow("two letters") << "al" << "AL";
    QTest::newRow("one letter") << "x" << "X";
    QTest::newRow("leading underscore") << "_admin" << "AD";
    QTest::newRow("trailing underscore") << "bob_" << "BO";
    QTest::newRow("empty middle") << "a__b" << "AB";
    QTest::newRow("surrounding blanks") << "  eve  " << "EV";
    QTest::newRow("only separators") << "_ _" << "?";
    QTest::newRow("empty") << "" << "?";
  }
  void initials() {
    QFETCH(QString, name);
    QTEST(profileInitials(name), "initials");
  }

  void answer() {
    auto p = UserProfile::fromJson(QJsonDocument::fromJson(
        R"({"user_id":7,"username":"ana","email":null,"created_at":"x","last_login":null})").object());
    QVERIFY(p.ok());
    QCOMPARE(p.value().userCode(), QStringLiteral("USR-007"));
    QCOMPARE(p.value().email, QString());
    // The number gets "00" in front whatever its length, so 42 becomes 0042; it is not padded to a
    // fixed width.
    QCOMPARE((UserProfile{42, "a", ""}).userCode(), QStringLiteral("USR-0042"));
    QCOMPARE((UserProfile{123, "a", ""}).userCode(), QStringLiteral("USR-00123"));
    // Types are not converted: an id sent as text is refused just like an absent id or name, and
    // so is a numeric email, although null is accepted.
    for (const char* bad : {R"({"username":"a"})", R"({"user_id":"7","username":"a"})", R"({"user_id":7})",
                            R"({"user_id":7,"username":"a","email":5})"})
      QVERIFY2(!UserProfile::fromJson(QJsonDocument::fromJson(bad).object()).ok(), bad);
  }

  void refusalsShowAtOnceOthersRetry_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("retried");
    QTest::newRow("401") << 401 << QByteArray(R"({"detail":"Invalid or expired user session token"})") << false;
    QTest::newRow("404") << 404 << QByteArray(R"({"detail":"User not found"})") << false;
    QTest::newRow("500") << 500 << QByteArray(R"({"detail":"boom"})") << true;
    // A 200 answer whose content cannot be read as a profile fails at once, as 401 and 404 do; of
    // these rows, only the 500 is retried.
    QTest::newRow("malformed") << 200 << QByteArray(R"({"success":true,"content":{"user_id":"x"}})") << false;
  }
  void refusalsShowAtOnceOthersRetry() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, retried);
    StubHttpServer stub;
    stub.answer("GET", "/api/auth/me", {status, body});
    HttpClient client;
    client.initialize({.baseUrl = stub.baseUrl()});
    ManualScheduler sched;
    UserProfileNotifier profile(ApiService(client), nullptr, sched);
    QVERIFY(profile.isLoading());
    // The wait ends on either outcome, because a queued retry stays in the manual scheduler. While
    // it is pending the holder reports no error, so the two checks below are opposites.
    QVERIFY(waitFor([&] { return profile.hasError() || sched.pendingCount() > 0; }));
    QCOMPARE(sched.pendingCount() > 0, retried);
    QCOMPARE(profile.hasError(), !retried);
    if (status == 401)
      QCOMPARE(apiErrorMessage(profile.error()), QStringLiteral("Invalid or expired user session token"));
  }
};

QTEST_GUILESS_MAIN(UserProfileTest)
#include "user_profile_test.moc"
