// Start-up with the real owner-only token file: every run begins without a
// user, and when the user token cannot be removed (the token folder cannot
// be written) the start stops with a clear failure instead of opening the
// session that should have ended: the session is not built, nothing is sent.
#include <QTemporaryDir>
#include <QTest>

#include "core/app_context.h"
#include "core/http_client.h"
#include "core/token_store.h"
#include "support/stub_http_server.h"
#include "support/unwritable_dir.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::testing;

class AppContextTest : public QObject {
  Q_OBJECT

 private slots:
  void startEndsTheLastUserSession_data() {
    QTest::addColumn<bool>("writable");
    QTest::newRow("writable token file") << true;
    QTest::newRow("unwritable token file") << false;
  }

  void startEndsTheLastUserSession() {
    QFETCH(bool, writable);
    QTemporaryDir config;
    const QString folder = config.path() + "/Korvane";
    OwnerOnlyFileStore tokens(folder + "/tokens.json");
    QVERIFY(tokens.write(pref_keys::kLicenseToken, QString(64, 'a')));
    QVERIFY(tokens.write(pref_keys::kUserToken, "left-over-user"));
    std::optional<UnwritableDir> locked;
    if (!writable) {
      locked.emplace(folder);
      if (locked->writable()) QSKIP("this file system lets the test user write everywhere");
    }

    StubHttpServer stub;
    stub.answer("POST", "/api/auth/login", {401, R"({"detail":"Invalid credentials"})"});
    HttpClient http;
    http.initialize({.baseUrl = stub.baseUrl()});
    MemoryTokenStore plain;
    AppContext ctx(AppServices{.http = http, .tokens = tokens, .plain = plain, .credentials = {"admin", "pw"},
                               .webSocketBase = QUrl("ws://127.0.0.1:1")});
    const Result<Done> started = ctx.start();

    if (writable) {
      QVERIFY(started.ok());
      QCOMPARE(tokens.read(pref_keys::kUserToken), std::nullopt);
      QVERIFY(ctx.auth().value() || ctx.auth().isLoading());
      QVERIFY(waitFor([&] { return !stub.requests().isEmpty(); }));  // the service sign-in
      return;
    }
    QVERIFY(!started.ok());
    QVERIFY2(started.error()->displayText().contains("user session token could not be removed"),
             qPrintable(started.error()->displayText()));
    // Nothing of the session was started on the stale token.
    spin(200);
    QVERIFY(stub.requests().isEmpty());
    QVERIFY(!ctx.auth().value());
    QCOMPARE(tokens.read(pref_keys::kUserToken), std::optional<QString>("left-over-user"));
  }
};

QTEST_GUILESS_MAIN(AppContextTest)
#include "app_context_test.moc"
