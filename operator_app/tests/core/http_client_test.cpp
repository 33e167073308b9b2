// HttpClient against a loopback stub: the status table, transport failures,
// the connect time-out (and that slow answers are not cut), redirects handed
// to the mapping, the bearer header per path, and the announcement of a 401
// to the service token.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

#include "core/api_exceptions.h"
#include "core/api_service.h"
#include "core/http_client.h"
#include "core/preferences.h"
#include "support/stub_http_server.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// Sends one request and blocks in await until its continuation has delivered the result, so a test
// reads top to bottom. The body defaults to Undefined rather than null, because null is itself a
// JSON value and could not stand for "no body".
Result<HttpResponse> call(HttpClient& client, const QByteArray& method, const QString& path,
                          QJsonValue body = QJsonValue(QJsonValue::Undefined)) {
  // The null context ties the continuation to no object. Tests about a dropped context therefore
  // call client.get themselves instead of using this helper.
  return await<HttpResponse>([&](auto done) { client.send(method, path, {}, body, {}, nullptr, done); });
}

// Check that the result failed before calling this. The returned reference points into the failure
// held by r, so it must not be used after r is reassigned or destroyed. A failure of another type
// ends the whole test process through qFatal, since QVERIFY cannot be used in a function that
// returns a value.
const TransportException& transport(const Result<HttpResponse>& r) {
  auto* t = dynamic_cast<const TransportException*>(r.error().get());
  if (!t) qFatal("not a transport failure");
  return *t;
}

// A listening socket whose accept queue is full: a further connect hangs
// in the SYN stage, which is what a dead host looks like.
struct HangingListener {
  // Nothing ever calls accept on this socket, so whatever enters its queue stays there while the
  // object lives.
  int listener = -1;
  std::vector<int> fillers;
  quint16 port = 0;
  HangingListener() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so sin_port is 0 and bind lets the kernel choose a free port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 0);
    // getsockname overwrites the address with the one really bound. This yields the port for the
    // test and also the target for the filler connects below.
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // On Linux a backlog of 0 still admits one connection, so a single filler would only just fill
    // the queue; four leave no room. The sockets are non-blocking because a connect that finds the
    // queue full would otherwise hang this constructor.
    for (int i = 0; i < 4; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(fd);
    }
    // The connects above return before their handshakes end. The pause lets them take up the queue
    // before the client under test tries.
    QTest::qWait(200);
  }
  // The fillers must stay open until here, as they are what keeps the queue occupied during the
  // test.
  ~HangingListener() {
    for (int fd : fillers) ::close(fd);
    ::close(listener);
  }
};

}  // namespace

// Each test builds its own stub and client, so no token, route or recorded request carries over. A
// fresh client is also required because initialize is accepted only once per object.
class HttpClientTest : public QObject {
  Q_OBJECT

 private slots:
  // The first two columns are what the stub sends, the other three what the mapped exception must
  // hold. The error rows also cover the places a text is taken from: "detail", "message", "error"
  // as a string and "error.message".
  void statusTable_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    // The status kept by the mapped exception, which can differ from the one on the wire: the "400
    // list" row expects 422 here.
    QTest::addColumn<int>("mappedStatus");  // -1: none

    // Used with both 400 and 422 to show that a list in "detail" decides the mapping. The 0 in
    // "loc" is a list index, so path parts are not all strings.
    const QByteArray list =
        R"({"detail":[{"type":"missing","loc":["body","monitoring_line",0,"x"],"msg":"Field required","input":{"y":1}}]})";
    // The body's "moved" must not reach the user: an unfollowed redirect gets a fixed text,
    // whereas the 418 row with a "detail" shows the server's own.
    QTest::newRow("307 redirect") << 307 << QByteArray(R"({"detail":"moved"})") << "UNKNOWN_ERROR"
                                  << "Something went wrong. Please try again." << 307;
    QTest::newRow("400 text") << 400 << QByteArray(R"({"detail":"No pending TOTP setup"})") << "BAD_REQUEST"
                              << "No pending TOTP setup" << 400;
    QTest::newRow("400 list") << 400 << list << "VALIDATION_ERROR" << "Validation error: Please check your input"
                              << 422;
    // With no body the message is empty and no default text is filled in, unlike the 418 row
    // without text.
    QTest::newRow("401 no body") << 401 << QByteArray() << "UNAUTHORIZED" << "" << 401;
    QTest::newRow("401 invalid token") << 401 << QByteArray(R"({"detail":"Invalid token"})") << "UNAUTHORIZED"
                                       << "Invalid token" << 401;
    QTest::newRow("403") << 403 << QByteArray(R"({"message":"no"})") << "FORBIDDEN" << "no" << 403;
    QTest::newRow("404") << 404 << QByteArray(R"({"detail":"User not found"})") << "NOT_FOUND" << "User not found"
                         << 404;
    QTest::newRow("409") << 409 << QByteArray(R"({"error":{"message":"taken"}})") << "CONFLICT" << "taken" << 409;
    QTest::newRow("422 text") << 422 << QByteArray(R"({"detail":"Password must be at least 6 characters."})")
                              << "VALIDATION_ERROR" << "Password must be at least 6 characters." << 422;
    QTest::newRow("422 list") << 422 << list << "VALIDATION_ERROR" << "Validation error: Please check your input"
                              << 422;
    QTest::newRow("429") << 429 << QByteArray(R"({"error":"slow down"})") << "TOO_MANY_REQUESTS" << "slow down"
                         << 429;
    // A body that is not JSON must not become a parsing failure; the status alone still selects
    // the exception.
    QTest::newRow("500 not json") << 500 << QByteArray("<html>boom</html>") << "INTERNAL_SERVER_ERROR" << ""
                                  << 500;
    QTest::newRow("502") << 502 << QByteArray("{}") << "BAD_GATEWAY" << "" << 502;
    QTest::newRow("503") << 503 << QByteArray(R"({"detail":"down"})") << "SERVICE_UNAVAILABLE" << "down" << 503;
    QTest::newRow("418") << 418 << QByteArray("{}") << "UNKNOWN_ERROR" << "An unexpected error occurred" << 418;
    QTest::newRow("418 with text") << 418 << QByteArray(R"({"detail":"teapot"})") << "UNKNOWN_ERROR" << "teapot"
                                   << 418;
  }

  // Runs once per row and checks two layers: the transport failure, which keeps the status as
  // received, and the mapped exception inside it.
  void statusTable() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(int, mappedStatus);
    StubHttpServer stub;
    stub.answer("POST", "/api/x", {status, body});
    HttpClient client;
    client.initialize({.baseUrl = stub.baseUrl()});

    auto r = call(client, "POST", "/api/x", QJsonObject{{"a", 1}});
    QVERIFY(!r.ok());
    const TransportException& t = transport(r);
    QCOMPARE(t.kind(), TransportException::Kind::BadResponse);
    QVERIFY(t.error());
    QCOMPARE(t.error()->code(), code);
    QCOMPARE(t.error()->message(), message);
    // For the "400 list" row this compares 422, while the next line compares 400 on the outer
    // failure.
    QCOMPARE(t.error()->statusCode().value_or(-1), mappedStatus);
    QCOMPARE(t.statusCode().value_or(-1), status);
    // The user-facing text must be the same whether it is taken through apiErrorMessage or from
    // the transport failure itself.
    QCOMPARE(apiErrorMessage(r.error()), message);
    QCOMPARE(t.message().value_or(QString()), message);
  }

  // Covers three body shapes for a 422: a "detail" list, an "errors" object keyed by field, and a
  // plain text.
  void validationDetailsAndTexts() {
    StubHttpServer stub;
    // Four entries, two usable: the bare string and the object without "loc" are skipped one by
    // one, and the others survive.
    stub.answer("POST", "/list", {422, R"({"detail":[
        {"type":"missing","loc":["body","monitoring_line",0,"x"],"msg":"Invalid point","input":{"y":1}},
        {"type":"string_too_short","loc":["body","name"],"msg":"String should have at least 1 character","input":""},
        "not an object",
        {"type":"x","msg":"no loc"}]})"});
    // Here "loc" is present but is a string instead of a list, which is treated more strictly than
    // a missing "loc".
    stub.answer("POST", "/badtype", {422, R"({"detail":[{"type":"a","loc":"body","msg":"m"}]})"});
    // The 5 inside the list is turned into text, while "x":1 is neither a list nor a string and is
    // left out. Two fields remain.
    stub.answer("POST", "/fields", {422, R"({"message":"Check","errors":{"name":["too long",5],"rtsp":"empty","x":1}})"});
    stub.answer("POST", "/text", {422, R"({"detail":"Password must be at least 6 characters."})"});
    HttpClient client;
    client.initialize({.baseUrl = stub.baseUrl()});

    auto r = call(client, "POST", "/list", QJsonObject{});
    // The pointer belongs to the failure held by r, so it is fetched anew after every reassignment
    // of r below.
    auto* v = dynamic_cast<const ValidationException*>(transport(r).error().get());
    QVERIFY(v);
    QCOMPARE(v->details().size(), 2);
    // The leading "body" is dropped and the index is printed as a number: body, monitoring_line,
    // 0, x becomes "monitoring_line > 0 > x".
    QCOMPARE(v->details()[0].fieldPath(), QStringLiteral("monitoring_line > 0 > x"));
    QCOMPARE(v->displayText(), QStringLiteral("ValidationException: Validation error: Please check your input\nErrors:\n"
                                              "monitoring_line > 0 > x: Invalid point (got: {\"y\":1})\n"
                                              "name: String should have at least 1 character (got: )"));

    // One entry of the wrong shape drops the whole list: plain 422 form.
    r = call(client, "POST", "/badtype", QJsonObject{});
    v = dynamic_cast<const ValidationException*>(transport(r).error().get());
    QVERIFY(v);
    QVERIFY(v->details().isEmpty());

    r = call(client, "POST", "/fields", QJsonObject{});
    v = dynamic_cast<const ValidationException*>(transport(r).error().get());
    QVERIFY(v);
    QCOMPARE(v->fieldErrors().size(), 2);
    QCOMPARE(v->displayText(), QStringLiteral("ValidationException: Check\nErrors:\nname: too long, 5\nrtsp: empty"));

    r = call(client, "POST", "/text", QJsonObject{});
    v = dynamic_cast<const ValidationException*>(transport(r).error().get());
    QVERIFY(v);
    QVERIFY(v->details().isEmpty() && v->fieldErrors().isEmpty());
    // Without details or field errors the text takes the general "ApiException" prefix and has no
    // "Errors:" part, although the object is still a ValidationException.
    QCOMPARE(v->displayText(), QStringLiteral("ApiException: Password must be at least 6 characters."));
  }

  // The display text has two lines: the transport failure with its kind in brackets, then the
  // mapped exception after "Error:".
  void displayTextOfRefusedToken() {
    StubHttpServer stub;
    stub.answer("GET", "/api/cameras", {401, R"({"detail":"Invalid token"})"});
    HttpClient client;
    client.initialize({.baseUrl = stub.baseUrl()});
    auto r = call(client, "GET", "/api/cameras");
    QCOMPARE(r.error()->displayText(),
             QStringLiteral("TransportException [bad response]: Invalid token\nError: ApiException: Invalid token"));
  }

  void successCarriesBodyAndHeaders() {
    StubHttpServer stub;
    stub.answer("GET", "/api/health", {200, R"({"status":"healthy"})", {{"Content-Type", "application/json"}, {"X-One", "1"}}});
    stub.answer("GET", "/plain", {200, "not json", {{"Content-Type", "text/plain"}}});
    HttpClient client;
    client.initialize({.baseUrl = stub.baseUrl()});
    auto r = call(client, "GET", "/api/health");
    QVERIFY(r.ok());
    QCOMPARE(r.value().statusCode, 200);
    QCOMPARE(r.value().body.toObject().value("status").toString(), QStringLiteral("healthy"));
    // The stub sends "X-One"; finding it as "x-one" shows that the lookup ignores case, as HTTP
    // header names require.
    QCOMPARE(r.value().header("x-one"), QByteArray("1"));

    // Not JSON: the raw client still answers, the envelope reader fails.
    r = call(client, "GET", "/plain");
    QVERIFY(r.ok());
    // Undefined marks a body that could not be parsed, which keeps it distinct from a valid JSON
    // null. The raw bytes stay available either way.
    QVERIFY(r.value().body.isUndefined());
    QCOMPARE(r.value().bytes, QByteArray("not json"));
    ApiService api(client);
    auto e = await<QJsonObject>([&](auto done) { api.get("/plain", {}, nullptr, done); });
    QVERIFY(!e.ok());
    QVERIFY(!e.error()->retryable());
  }

  void refusedConnectionIsNoInternet() {
    quint16 port;
    {
      // Listening on port 0 obtains a free port number, and leaving the block closes the server,
      // so the later connect is refused at once instead of hanging.
      QTcpServer s;
      QVERIFY(s.listen(QHostAddress::LocalHost, 0));
      port = s.serverPort();
    }
    HttpClient client;
    client.initialize({.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port))});
    auto r = call(client, "GET", "/api/health");
    QVERIFY(!r.ok());
    QCOMPARE(transport(r).kind(), TransportException::Kind::ConnectionError);
    QCOMPARE(transport(r).error()->code(), QStringLiteral("NO_INTERNET"));
    QCOMPARE(apiErrorMessage(r.error()), QStringLiteral("No internet connection. Please check your network."));
    // No answer was received, so there is no status to report.
    QVERIFY(!transport(r).error()->statusCode());
  }

  void connectTimeout() {
    HangingListener hanging;
    HttpClient client;
    client.initialize({.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(hanging.port)),
                       .connectTimeout = std::chrono::milliseconds(400)});
    QElapsedTimer t;
    t.start();
    auto r = call(client, "GET", "/api/health");
    QVERIFY(!r.ok());
    QCOMPARE(transport(r).kind(), TransportException::Kind::ConnectionTimeout);
    QCOMPARE(transport(r).error()->code(), QStringLiteral("CONNECTION_TIMEOUT"));
    // The bound is loose for slow machines, yet far below the time the system itself keeps
    // retrying a connect, so passing it shows that the 400 ms setting ended the attempt.
    QVERIFY(t.elapsed() < 5000);
  }

  void slowAnswerIsNotCut() {
    // Connected at once, the answer takes longer than the connect time-out.
    StubHttpServer stub;
    // The answer is held back 900 ms against a connect time-out of 200 ms. A timer covering the
    // whole request would fail this test at 200 ms.
    stub.answer("POST", "/api/logs/export/", {200, "%PDF-1.4 report", {{"Content-Type", "application/pdf"}}, 900});
    HttpClient client;
    client.initialize({.baseUrl = stub.baseUrl(), .connectTimeout = std::chrono::milliseconds(200)});
    auto r = await<HttpResponse>([&](auto done) {
      client.send("POST", "/api/logs/export/", {}, QJsonObject{{"format", "pdf"}}, {.accept = "application/pdf"},
                  nullptr, done);
    });
    QVERIFY2(r.ok(), r.ok() ? "" : qPrintable(r.error()->displayText()));
    QCOMPARE(r.value().bytes, QByteArray("%PDF-1.4 report"));
    QCOMPARE(stub.requests().last().header("accept"), QByteArray("application/pdf"));
  }

  void bearerHeaderPerPath() {
    StubHttpServer stub;
    for (const char* p : {"/api/auth/login", "/api/auth/me", "/api/cameras"}) stub.answer("GET", p, {200, "{}"});
    MemoryTokenStore tokens, plain;
    Preferences prefs(tokens, plain);
    HttpClient client;
    client.initialize({.baseUrl = stub.baseUrl()});
    client.setPreferences(&prefs);

    // call returns only after the answer has come, so the last recorded request is the one just
    // sent. An empty result means no Authorization header.
    auto sent = [&](const char* path) {
      call(client, "GET", QString::fromLatin1(path));
      return stub.requests().last().header("authorization");
    };
    QCOMPARE(sent("/api/cameras"), QByteArray());
    // The token is stored after setPreferences and still appears in the next request, so the
    // client must look it up per request and not keep an early copy.
    tokens.write(pref_keys::kLicenseToken, "lic");
    QCOMPARE(sent("/api/cameras"), QByteArray("Bearer lic"));
    // With no user token stored, the profile path falls back to the license token; once one
    // exists, only this path of the three switches to it.
    QCOMPARE(sent("/api/auth/me"), QByteArray("Bearer lic"));
    tokens.write(pref_keys::kUserToken, "usr");
    QCOMPARE(sent("/api/auth/me"), QByteArray("Bearer usr"));
    QCOMPARE(sent("/api/cameras"), QByteArray("Bearer lic"));
    // Both tokens are stored by now, and the sign-in path still carries neither.
    QCOMPARE(sent("/api/auth/login"), QByteArray());
    QCOMPARE(stub.requests().last().header("accept"), QByteArray("*/*"));
  }

  // A 401 to a request that carried the service token is announced (token,
  // path, server's text) before the continuation runs, also when the
  // continuation's context is gone; nothing else is.
  void serviceTokenRefusalAnnounced_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("tokens");  // license, user ("" = absent)
    QTest::addColumn<bool>("dropContext");
    QTest::addColumn<QStringList>("announced");  // token, path, detail; empty: none
    const QByteArray invalid = R"({"detail":"Invalid token"})";
    QTest::newRow("data route") << "/api/cameras" << 401 << invalid << QStringList{"lic", ""} << false
                                << QStringList{"lic", "/api/cameras", "Invalid token"};
    QTest::newRow("context gone") << "/api/cameras" << 401 << invalid << QStringList{"lic", ""} << true
                                  << QStringList{"lic", "/api/cameras", "Invalid token"};
    // The client announces this 401 too, because it judges only by status and by the token sent.
    // The path and text go along so that a listener can tell a wrong password from a dead token.
    QTest::newRow("wrong password") << "/api/auth/user_login" << 401
                                    << QByteArray(R"({"detail":"Invalid username/email or password"})")
                                    << QStringList{"lic", ""} << false
                                    << QStringList{"lic", "/api/auth/user_login", "Invalid username/email or password"};
    QTest::newRow("profile on the license token") << "/api/auth/me" << 401 << invalid << QStringList{"lic", ""}
                                                  << false << QStringList{"lic", "/api/auth/me", "Invalid token"};
    // Same path and answer as the row above, but the user token was sent, so the refusal says
    // nothing about the service token.
    QTest::newRow("profile on the user token") << "/api/auth/me" << 401 << invalid << QStringList{"lic", "usr"}
                                               << false << QStringList{};
    QTest::newRow("no token sent") << "/api/cameras" << 401 << invalid << QStringList{"", ""} << false
                                   << QStringList{};
    QTest::newRow("403") << "/api/cameras" << 403 << invalid << QStringList{"lic", ""} << false << QStringList{};
    QTest::newRow("500") << "/api/cameras" << 500 << invalid << QStringList{"lic", ""} << false << QStringList{};
  }
  void serviceTokenRefusalAnnounced() {
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, tokens);
    QFETCH(bool, dropContext);
    QFETCH(QStringList, announced);
    StubHttpServer stub;
    // The 200 ms delay ensures that the context in the "context gone" row is deleted while the
    // request is still under way.
    stub.answer("GET", path.toLatin1(), {status, body, {{"Content-Type", "application/json"}}, 200});
    MemoryTokenStore tokenStore, plain;
    Preferences prefs(tokenStore, plain);
    if (!tokens[0].isEmpty()) tokenStore.write(pref_keys::kLicenseToken, tokens[0]);
    if (!tokens[1].isEmpty()) tokenStore.write(pref_keys::kUserToken, tokens[1]);
    HttpClient client;
    client.initialize({.baseUrl = stub.baseUrl()});
    client.setPreferences(&prefs);
    QStringList events;
    connect(&client, &HttpClient::serviceTokenRefused, [&](const QString& t, const QString& p, const QString& d) {
      events << QStringLiteral("announced %1 %2 %3").arg(t, p, d);
    });
    // Allocated on the heap so that a row can destroy it in mid-request; the other rows delete it
    // at the end.
    auto* context = new QObject;
    client.get(path, {}, context, [&](Result<HttpResponse>) { events << "continued"; });
    if (dropContext) delete context;
    // Builds the expected order. "data route" wants "announced lic /api/cameras Invalid token" and
    // then "continued"; "context gone" wants only the first; "403" wants only "continued".
    QStringList want;
    if (!announced.isEmpty()) want << QStringLiteral("announced %1 %2 %3").arg(announced[0], announced[1], announced[2]);
    if (!dropContext) want << "continued";
    QVERIFY(waitFor([&] { return events.size() >= want.size() && !stub.requests().isEmpty(); }));
    spin(400);  // the answer (200 ms late) has been handled whatever it caused
    // Comparing the whole list also catches a repeated announcement, a wrong order and a
    // continuation that ran without its context.
    QCOMPARE(events, want);
    if (!dropContext) delete context;
  }

  void contextGuardsContinuation() {
    StubHttpServer stub;
    stub.answer("GET", "/slow", {200, "{}", {}, 300});
    HttpClient client;
    client.initialize({.baseUrl = stub.baseUrl()});
    bool called = false;
    auto* context = new QObject;
    client.get("/slow", {}, context, [&](Result<HttpResponse>) { called = true; });
    // The context goes before the 300 ms answer is due. Waiting 600 ms then gives a wrongly kept
    // continuation time to show itself.
    delete context;
    spin(600);
    QVERIFY(!called);
  }

  void secondInitializeFails() {
    HttpClient client;
    client.initialize({.baseUrl = QUrl("http://127.0.0.1:1")});
    // A second call must throw and also leave the first configuration in place, which the next
    // line checks: the empty one must not replace the base URL.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, client.initialize({}));
    QCOMPARE(client.config().baseUrl, QUrl("http://127.0.0.1:1"));
  }
};

// The guiless main still provides the event loop that the sockets and timers need, but requires no
// display.
QTEST_GUILESS_MAIN(HttpClientTest)
#include "http_client_test.moc"
