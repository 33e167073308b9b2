// WebSocketService against a loopback WebSocket server: decoding and parse
// failures, reconnections (the count starts again once a connection opens),
// the limit, a second connect, disconnect with a reconnection pending, and
// no token in any error text.
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include "core/websocket_service.h"
#include "support/manual_scheduler.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::testing;
using std::chrono::milliseconds;

namespace {

// Runs WebSocketService against a server in the same process, with reconnections held in a
// ManualScheduler until a test calls runNext(). Collector records what a stream emits, Server
// keeps the accepted peer sockets so a test can send frames or close from the far side, and
// closedPortBase() gives an address where opening fails. The tests connect, wait on the service's
// state or the collected signals, and step the scheduler where a retry is due. Collector's slots
// capture its own address, so it must stay in place while the stream can still emit.
struct Collector {
  QList<QJsonObject> messages;
  QList<ErrorPtr> errors;
  bool closed = false;
  void attach(WebSocketStream* s) {
    QObject::connect(s, &WebSocketStream::message, [this](const QJsonObject& o) { messages.append(o); });
    QObject::connect(s, &WebSocketStream::failure, [this](const ErrorPtr& e) { errors.append(e); });
    QObject::connect(s, &WebSocketStream::closed, [this] { closed = true; });
  }
  QStringList errorTexts() const {
    QStringList out;
    for (const auto& e : errors) out << e->displayText();
    return out;
  }
};

class Server {
 public:
  Server() : ws_(QStringLiteral("stub"), QWebSocketServer::NonSecureMode) {
    ws_.listen(QHostAddress::LocalHost, 0);
    // One signal may stand for several waiting sockets, so the loop drains the queue until null.
    // The sockets remain children of ws_, so the list holds pointers it does not own.
    QObject::connect(&ws_, &QWebSocketServer::newConnection, [this] {
      while (QWebSocket* s = ws_.nextPendingConnection()) clients.append(s);
    });
  }
  QUrl base() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(ws_.serverPort())); }
  // Kept in order of arrival and never pruned, so last() is the newest connection even after
  // earlier peers have closed.
  QList<QWebSocket*> clients;

 private:
  QWebSocketServer ws_;
};

// The listener dies on return, so the port it was given has nobody behind it and an opening is
// refused.
QUrl closedPortBase() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(s.serverPort()));
}

const QString kToken = QStringLiteral("s3cr3t-token-value");

}  // namespace

class WebSocketServiceTest : public QObject {
  Q_OBJECT

 private slots:
  void decodesObjectsAndReportsBadFrames() {
    Server server;
    ManualScheduler sched;
    WebSocketService ws(server.base(), sched);
    Collector c;
    c.attach(ws.connect("/ws/detections", kToken));
    // Both ends must be ready: the client can report connected before the server has stored the
    // peer, and last() needs a list that is not empty.
    QVERIFY(waitFor([&] { return ws.state() == WebSocketConnectionState::connected && !server.clients.isEmpty(); }));
    QWebSocket* peer = server.clients.last();
    QVERIFY(peer->requestUrl().query().contains("token=" + kToken));
    // An array is valid JSON but not an object, so it is reported just like the broken text and
    // the binary frame.
    peer->sendTextMessage("[1,2]");
    peer->sendTextMessage("not json");
    peer->sendBinaryMessage("\x01\x02");
    peer->sendTextMessage(R"({"type":"detection","data":{"plate_number":"AB123"}})");
    // Frames on one socket keep their order, so once the last one is decoded the three bad ones
    // have been handled and need no wait of their own.
    QVERIFY(waitFor([&] { return c.messages.size() == 1; }));
    QCOMPARE(c.errors.size(), 3);
    for (const auto& e : c.errors) {
      auto* m = failure_cast<WebSocketMessageException>(e);
      QVERIFY(m);
      QVERIFY(m->message().startsWith("Failed to parse message: "));
    }
    QCOMPARE(c.messages[0]["type"].toString(), QStringLiteral("detection"));
    QCOMPARE(ws.state(), WebSocketConnectionState::connected);
  }

  void survivesManyDropsAcrossItsLife() {
    Server server;
    ManualScheduler sched;
    WebSocketService ws(server.base(), sched);
    Collector c;
    c.attach(ws.connect("/ws/notifications", kToken));
    // Five drops are more than the three reconnections allowed in a row, so this passes only if
    // the count returns to 0 at each opening.
    for (int drop = 0; drop < 5; ++drop) {
      QVERIFY(waitFor([&] { return ws.state() == WebSocketConnectionState::connected; }));
      QCOMPARE(ws.reconnectAttempts(), 0);
      server.clients.last()->close();
      QVERIFY(waitFor([&] { return ws.reconnectPending(); }));
      QCOMPARE(ws.state(), WebSocketConnectionState::disconnected);
      QVERIFY(sched.runNext());
    }
    QVERIFY(waitFor([&] { return ws.state() == WebSocketConnectionState::connected; }));
    // A count that carried over would give 2000, 4000 and 8000 ms here instead of five equal
    // delays.
    QCOMPARE(sched.requestedDelays(), std::vector<milliseconds>(5, milliseconds(2000)));
    QVERIFY(!c.errorTexts().join('\n').contains("Max reconnection"));
  }

  void refusedConnectionsEndAtTheLimit() {
    ManualScheduler sched;
    WebSocketService ws(closedPortBase(), sched);
    Collector c;
    c.attach(ws.connect("/ws/notifications", kToken));
    for (int attempt = 0; attempt < 3; ++attempt) {
      QVERIFY(waitFor([&] { return ws.reconnectPending(); }));
      QVERIFY(sched.runNext());
    }
    // The first opening and three reconnections give four connection errors; the limit message is
    // the fifth.
    QVERIFY(waitFor([&] { return c.errors.size() == 5; }));
    const QStringList texts = c.errorTexts();
    for (int i = 0; i < 4; ++i) QVERIFY2(texts[i].startsWith("WebSocketException: Connection error: "), qPrintable(texts[i]));
    QCOMPARE(texts[4], QStringLiteral("WebSocketException: Max reconnection attempts exceeded"));
    QCOMPARE(sched.requestedDelays(), (std::vector<milliseconds>{milliseconds(2000), milliseconds(4000), milliseconds(8000)}));
    QCOMPARE(ws.state(), WebSocketConnectionState::error);
    QVERIFY(!texts.join('\n').contains(kToken));
    QVERIFY(!c.closed);  // the stream stays open until disconnect
    ws.disconnect();
    QVERIFY(c.closed);
  }

  void secondConnectClosesTheFirst() {
    Server server;
    ManualScheduler sched;
    WebSocketService ws(server.base(), sched);
    Collector first, second;
    first.attach(ws.connect("/ws/detections", kToken));
    QVERIFY(waitFor([&] { return ws.state() == WebSocketConnectionState::connected; }));
    QWebSocket* oldPeer = server.clients.last();
    bool oldGone = false;
    connect(oldPeer, &QWebSocket::disconnected, [&] { oldGone = true; });
    second.attach(ws.connect("/ws/notifications", kToken));
    // Checked without waiting, because connect() must close the earlier stream before it returns.
    QVERIFY(first.closed);
    QVERIFY(waitFor([&] { return oldGone && ws.state() == WebSocketConnectionState::connected; }));
    server.clients.last()->sendTextMessage(R"({"n":1})");
    QVERIFY(waitFor([&] { return second.messages.size() == 1; }));
    QVERIFY(first.messages.isEmpty());
    QCOMPARE(sched.pendingCount(), 0);  // no reconnection for the replaced socket
  }

  void disconnectCancelsPendingReconnect() {
    ManualScheduler sched;
    WebSocketService ws(closedPortBase(), sched);
    Collector c;
    c.attach(ws.connect("/ws/detections", kToken));
    QVERIFY(waitFor([&] { return ws.reconnectPending(); }));
    const int before = c.errors.size();
    ws.disconnect();
    QVERIFY(c.closed);
    QCOMPARE(sched.pendingCount(), 0);
    // With the queue empty runNext() reports false, so no cancelled attempt can still be started.
    QVERIFY(!sched.runNext());
    spin(100);
    QCOMPARE(c.errors.size(), before);
    QCOMPARE(ws.state(), WebSocketConnectionState::disconnected);
  }

  // The first refusal is emitted while nothing is connected to the stream. A collector attached
  // afterwards must not receive it.
  void errorsWithoutListenerAreDropped() {
    ManualScheduler sched;
    WebSocketService ws(closedPortBase(), sched);
    WebSocketStream* s = ws.connect("/ws/detections", kToken);
    QVERIFY(waitFor([&] { return ws.reconnectPending(); }));
    Collector late;
    late.attach(s);
    QVERIFY(late.errors.isEmpty());  // nothing buffered
  }
};

QTEST_GUILESS_MAIN(WebSocketServiceTest)
#include "websocket_service_test.moc"
