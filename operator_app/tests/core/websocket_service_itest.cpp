// WebSocketService against the real server: a bad token is refused before
// the socket opens (socket-error path, reconnections, then the limit); a
// good connection that loses the server reconnects once it is back.
#include <QJsonObject>
#include <QTest>

#include "core/http_client.h"
#include "core/websocket_service.h"
#include "support/manual_scheduler.h"
#include "support/server_process.h"
#include "support/tcp_proxy.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::testing;

class WebSocketServiceITest : public QObject {
  Q_OBJECT

 private slots:
  void badTokenRefusedThenReconnectedAfterServerReturns() {
    ServerProcess server;
    QVERIFY(server.start());

    // A token the server never issued.
    {
      ManualScheduler sched;
      WebSocketService ws(QUrl("ws://127.0.0.1:25025"), sched);
      QStringList errors, order;
      // Each refused opening is announced before its failure reaches the stream.
      connect(&ws, &WebSocketService::openFailed, [&] { order << "openFailed"; });
      WebSocketStream* s = ws.connect("/ws/notifications", "not-a-token-0000");
      connect(s, &WebSocketStream::failure, [&](const ErrorPtr& e) {
        errors << e->displayText();
        order << "failure";
      });
      for (int i = 0; i < 3; ++i) {
        QVERIFY(waitFor([&] { return ws.reconnectPending(); }));
        QVERIFY(sched.runNext());
      }
      QVERIFY(waitFor([&] { return errors.size() == 5; }));
      QVERIFY2(errors[0].startsWith("WebSocketException: Connection error: "), qPrintable(errors[0]));
      QCOMPARE(errors.last(), QStringLiteral("WebSocketException: Max reconnection attempts exceeded"));
      QVERIFY(!errors.join('\n').contains("not-a-token-0000"));
      QCOMPARE(order.count("openFailed"), 4);
      QCOMPARE(order.mid(0, 2), (QStringList{"openFailed", "failure"}));
      ws.disconnect();
    }

    // A valid token through a relay that can make the server vanish.
    HttpClient client;
    client.initialize({.baseUrl = ServerProcess::baseUrl()});
    auto login = await<HttpResponse>([&](auto done) {
      client.post("/api/auth/login",
                  QJsonObject{{"username", server.adminUsername()}, {"password", server.adminPassword()}}, nullptr,
                  done);
    });
    QVERIFY(login.ok());
    const QString token = login.value().body.toObject()["token"].toString();

    TcpProxy relay(25025);
    ManualScheduler sched;
    WebSocketService ws(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(relay.port())), sched);
    QStringList errors;
    int opensFailed = 0;
    connect(&ws, &WebSocketService::openFailed, [&] { ++opensFailed; });
    WebSocketStream* s = ws.connect("/ws/notifications", token);
    connect(s, &WebSocketStream::failure, [&](const ErrorPtr& e) { errors << e->displayText(); });
    QVERIFY(waitFor([&] { return ws.state() == WebSocketConnectionState::connected; }));

    relay.cut();
    QVERIFY(waitFor([&] { return ws.reconnectPending(); }));
    QVERIFY(sched.runNext());  // server still away: refused, next attempt in 4 s
    QVERIFY(waitFor([&] { return ws.reconnectPending() && ws.reconnectAttempts() == 2; }));
    QVERIFY(relay.restore());
    QVERIFY(sched.runNext());
    QVERIFY(waitFor([&] { return ws.state() == WebSocketConnectionState::connected; }));
    QCOMPARE(ws.reconnectAttempts(), 0);
    // The lost connection and the refused attempt while it was away.
    QCOMPARE(errors.size(), 2);
    for (const QString& e : errors) QVERIFY(e.startsWith("WebSocketException: Connection error: "));
    QCOMPARE(opensFailed, 1);  // the refused attempt, not the lost connection
    ws.disconnect();
  }
};

QTEST_GUILESS_MAIN(WebSocketServiceITest)
#include "websocket_service_itest.moc"
