// HttpClient and ApiService against the real server binary: the service
// sign-in, an envelope read with the token, a refused token, and the
// transport failure while no server runs.
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include "core/api_exceptions.h"
#include "core/api_service.h"
#include "core/http_client.h"
#include "core/preferences.h"
#include "support/server_process.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::testing;

class HttpClientITest : public QObject {
  Q_OBJECT

 private slots:
  void signInAndReadEnvelope() {
    ServerProcess server;
    QVERIFY(server.start());
    MemoryTokenStore tokens, plain;
    Preferences prefs(tokens, plain);
    HttpClient client;
    client.initialize({.baseUrl = ServerProcess::baseUrl()});
    client.setPreferences(&prefs);
    ApiService api(client);

    // Without a token the guard refuses.
    auto refused = await<QJsonObject>([&](auto done) { api.get("/api/cameras", {}, nullptr, done); });
    QVERIFY(!refused.ok());
    QCOMPARE(apiExceptionOf(refused.error())->statusCode().value_or(0), 401);
    QCOMPARE(apiErrorMessage(refused.error()), QStringLiteral("Not authenticated"));

    auto login = await<HttpResponse>([&](auto done) {
      client.post("/api/auth/login",
                  QJsonObject{{"username", server.adminUsername()}, {"password", server.adminPassword()}}, nullptr,
                  done);
    });
    QVERIFY(login.ok());
    const QString token = login.value().body.toObject().value("token").toString();
    QCOMPARE(token.size(), 64);
    tokens.write(pref_keys::kLicenseToken, token);

    auto cams = await<QJsonObject>([&](auto done) { api.get("/api/cameras", {}, nullptr, done); });
    QVERIFY2(cams.ok(), cams.ok() ? "" : qPrintable(cams.error()->displayText()));
    QVERIFY(cams.value().value("cameras").isArray());

    // An expected miss is a ServerException with the server's text.
    auto miss = await<QJsonObject>([&](auto done) { api.get("/api/cameras/snapshot/999", {}, nullptr, done); });
    QVERIFY(!miss.ok());
    QVERIFY(failure_cast<ServerException>(miss.error()));

    // After a restart every token is dead: 401 "Invalid token".
    QVERIFY(server.restart());
    auto dead = await<QJsonObject>([&](auto done) { api.get("/api/cameras", {}, nullptr, done); });
    QVERIFY(!dead.ok());
    QVERIFY(dynamic_cast<const UnauthorizedException*>(apiExceptionOf(dead.error())));
    QCOMPARE(apiErrorMessage(dead.error()), QStringLiteral("Invalid token"));

    // No server: the transport failure of a refused connection.
    server.stop();
    auto gone = await<QJsonObject>([&](auto done) { api.get("/api/cameras", {}, nullptr, done); });
    QVERIFY(!gone.ok());
    QCOMPARE(apiExceptionOf(gone.error())->code(), QStringLiteral("NO_INTERNET"));
  }
};

QTEST_GUILESS_MAIN(HttpClientITest)
#include "http_client_itest.moc"
