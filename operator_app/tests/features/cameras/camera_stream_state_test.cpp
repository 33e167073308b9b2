// The live stream holders against a loopback WebSocket server: the states a
// camera stream publishes, frames that stop (stalled, then live again), the
// terminal failure that closes the socket, the
// detection list (newest first, at most 50, unreadable ones skipped), and
// holders released with their last handle.
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include "features/cameras/camera_stream_state.h"
#include "support/manual_scheduler.h"
#include "support/test_app.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// Keeps sockets in the order they connected, closed ones included, so a reconnection shows up as
// the next entry.
class Server {
 public:
  Server() : ws_(QStringLiteral("stub"), QWebSocketServer::NonSecureMode) {
    ws_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&ws_, &QWebSocketServer::newConnection, [this] {
      while (QWebSocket* s = ws_.nextPendingConnection()) clients.append(s);
    });
  }
  QUrl base() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(ws_.serverPort())); }
  // n counts from 1 over all connections so far: 2 means the socket opened after the first, even
  // if the first has closed. Returns null if the wait runs out.
  QWebSocket* waitClient(int n = 1) {
    waitFor([&] { return clients.size() >= n; });
    return clients.size() >= n ? clients[n - 1] : nullptr;
  }
  QList<QWebSocket*> clients;

 private:
  QWebSocketServer ws_;
};

QString json(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// The microseconds in the timestamp matter: detectionList() checks that they come through
// unchanged.
QString detection(const QString& plate, const QString& camera = "Gate") {
  return json({{"type", "detection"},
               {"data", QJsonObject{{"camera_name", camera}, {"plate_number", plate}, {"confidence", 0.9},
                                    {"timestamp", "2026-12-17T08:00:00.123456"}, {"vehicle_image", ""}}}});
}

// Copies the holder's value at each change signal. The value held when attach is called is not
// recorded, so states begins with the first change.
struct Recorder {
  QList<StreamState> states;
  void attach(CameraStreamHolder* h) {
    QObject::connect(h, &StateHolderBase::changed, [this, h] {
      if (h->value()) states << *h->value();
    });
  }
};

}  // namespace

class CameraStreamStateTest : public QObject {
  Q_OBJECT

 private slots:
  // Without a token neither holder creates a service. The camera stream reports an error, whereas
  // the detection stream is simply an empty list.
  void noTokenFailsAtOnceWithoutASocket() {
    ManualScheduler sched;
    TestApp app(QUrl("http://127.0.0.1:1"), QUrl("ws://127.0.0.1:1"), {}, sched);
    auto h = app.ctx().shared<StreamHolders>().cameraStream(4);
    QCOMPARE(h->value(), std::optional<StreamState>(StreamState::failed("Not authenticated")));
    QVERIFY(!h->service());
    auto d = app.ctx().shared<StreamHolders>().detectionStream();
    QCOMPARE(d->value(), std::optional<QList<PlateDetection>>(QList<PlateDetection>{}));
    QVERIFY(!d->service());
  }

  void framesAndSkippedMessages() {
    Server server;
    ManualScheduler sched;
    TestApp app(QUrl("http://127.0.0.1:1"), server.base(), {}, sched);
    app.tokens().write("license_token", "tok");
    auto h = app.ctx().shared<StreamHolders>().cameraStream(4);
    // The connecting state is there at once, before any socket event, and is read before the
    // recorder is attached.
    QCOMPARE(h->value(), std::optional<StreamState>(StreamState::connecting()));
    Recorder rec;
    rec.attach(h.get());
    QWebSocket* peer = server.waitClient();
    QVERIFY(peer);
    QCOMPARE(peer->requestUrl().path(), QString("/ws/cameras/4/stream"));
    // The holder passes the data on as text without decoding it, so any string serves as a frame
    // here.
    peer->sendTextMessage(json({{"type", "frame"}, {"data", "AAAA"}, {"timestamp", 1700000000.5}}));
    // A timestamp that is not a number makes the record unreadable. The message is dropped without
    // ending the stream.
    peer->sendTextMessage(json({{"type", "frame"}, {"data", "BBBB"}, {"timestamp", "soon"}}));  // skipped
    peer->sendTextMessage(json({{"type", "status"}, {"data", "CCCC"}, {"timestamp", 1.0}}));    // skipped
    // A whole-number timestamp is accepted and read as a double. Messages keep their order, so
    // once this one lands both skipped ones have been handled.
    peer->sendTextMessage(json({{"type", "frame"}, {"data", "DDDD"}, {"timestamp", 1700000001}}));
    QVERIFY(waitFor([&] { return rec.states.size() == 2; }));
    // Leaves room for an unwanted third state to turn up before the count is checked again.
    spin(100);
    QCOMPARE(rec.states.size(), 2);
    QCOMPARE(rec.states[0], StreamState::live({"AAAA", 1700000000.5}));
    QCOMPARE(rec.states[1], StreamState::live({"DDDD", 1700000001.0}));
  }

  void terminalFailureClosesTheSocket() {
    Server server;
    ManualScheduler sched;
    TestApp app(QUrl("http://127.0.0.1:1"), server.base(), {}, sched);
    app.tokens().write("license_token", "tok");
    auto h = app.ctx().shared<StreamHolders>().cameraStream(4);
    QWebSocket* peer = server.waitClient();
    QVERIFY(peer);
    bool peerClosed = false;
    connect(peer, &QWebSocket::disconnected, [&] { peerClosed = true; });
    // Text that is not JSON at all is terminal, unlike the well-formed messages skipped in
    // framesAndSkippedMessages().
    peer->sendTextMessage("not json");
    QVERIFY(waitFor([&] { return h->value()->error.has_value(); }));
    QVERIFY(h->value()->error->startsWith("Stream error: WebSocketException: "));
    QVERIFY(!h->value()->isConnected && !h->value()->isConnecting);
    // Closed now, while the page still holds the holder.
    QVERIFY(waitFor([&] { return peerClosed; }));
    // The service object is still there after the failure; only its connection has ended.
    QCOMPARE(h->service()->state(), WebSocketConnectionState::disconnected);
    // A frame after the failure must not bring the stream back: the error stays.
    peer->sendTextMessage(json({{"type", "frame"}, {"data", "AAAA"}, {"timestamp", 1.0}}));
    spin(100);
    QVERIFY(h->value()->error.has_value());

    // A refused connection: failed, and no reconnection left pending.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    // Closing frees the port whose number was just read, so nothing listens there and the
    // connection is refused.
    closed.close();
    TestApp app2(QUrl("http://127.0.0.1:1"), QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)), {}, sched);
    app2.tokens().write("license_token", "tok");
    auto h2 = app2.ctx().shared<StreamHolders>().cameraStream(5);
    QVERIFY(waitFor([&] { return h2->value()->error.has_value(); }));
    QVERIFY(h2->value()->error->startsWith("Connection failed: "));
    QVERIFY(!h2->service()->reconnectPending());
    // Both apps share this scheduler, so zero means that neither failure left a timer behind.
    QCOMPARE(sched.pendingCount(), 0);
  }

  // A stopped camera keeps its socket open and sends nothing; a server may
  // also close the socket. Either way the live state turns stalled (the
  // last picture kept) and the next frame makes it live again.
  void framesThatStopStallTheStream() {
    Server server;
    ManualScheduler sched;
    TestApp app(QUrl("http://127.0.0.1:1"), server.base(), {}, sched);
    app.tokens().write("license_token", "tok");
    // Has to come before cameraStream(), so that the holder is created with the 2 s period.
    app.ctx().shared<StreamHolders>().setSettings({std::chrono::milliseconds(2000)});
    auto h = app.ctx().shared<StreamHolders>().cameraStream(4);
    QWebSocket* peer = server.waitClient();
    QVERIFY(peer);
    // Takes the socket as a parameter because the test later sends on the reconnected one as well.
    const auto send = [](QWebSocket* to, const QString& data, double at) {
      to->sendTextMessage(json({{"type", "frame"}, {"data", data}, {"timestamp", at}}));
    };
    const auto liveWith = [&](const QString& data) {
      // isConnected is tested first, so latestFrame is read only in a state that has a frame.
      return waitFor([&] { return h->value()->isConnected && h->value()->latestFrame->data == data; });
    };
    // No frame yet is connecting, however long it takes.
    sched.advance(std::chrono::milliseconds(10000));
    QCOMPARE(h->value(), std::optional<StreamState>(StreamState::connecting()));

    Recorder rec;
    rec.attach(h.get());
    // Frames 1.5 s apart: live all along.
    for (int i = 0; i < 4; ++i) {
      send(peer, QStringLiteral("F%1").arg(i), i);
      QVERIFY(liveWith(QStringLiteral("F%1").arg(i)));
      sched.advance(std::chrono::milliseconds(1500));
    }
    for (const StreamState& s : rec.states) QVERIFY2(s.isConnected, qPrintable(s.toString()));
    // Silence: stalled within two periods, the last picture kept.
    sched.advance(std::chrono::milliseconds(2500));
    QCOMPARE(h->value(), std::optional<StreamState>(StreamState::stalled({"F3", 3})));
    // Stalled is not failed: there is no error, and frames may still make the stream live.
    QVERIFY(h->value()->isStalled() && !h->value()->error);
    // Frames return on the same socket.
    send(peer, "G", 10);
    QVERIFY(liveWith("G"));

    // The server closes the socket: stalled at once; the client's
    // reconnection brings frames back.
    peer->close();
    QVERIFY(waitFor([&] { return h->value()->isStalled(); }));
    QCOMPARE(h->value()->latestFrame->data, QString("G"));
    // The reconnection waits on the manual scheduler, so it happens only because the clock is
    // moved.
    sched.advance(std::chrono::milliseconds(2000));
    // The closed socket keeps its place in the list, so the new connection is the second.
    QWebSocket* again = server.waitClient(2);
    QVERIFY(again);
    send(again, "H", 20);
    QVERIFY(liveWith("H"));
    QVERIFY(!h->value()->error);
  }

  // The holder lives as long as somebody has a handle, and its socket with it.
  void handlesShareAndRelease() {
    Server server;
    ManualScheduler sched;
    TestApp app(QUrl("http://127.0.0.1:1"), server.base(), {}, sched);
    app.tokens().write("license_token", "tok");
    auto& holders = app.ctx().shared<StreamHolders>();
    auto a = holders.cameraStream(4);
    auto b = holders.cameraStream(4);
    QCOMPARE(a.get(), b.get());
    QWebSocket* peer = server.waitClient();
    bool peerClosed = false;
    connect(peer, &QWebSocket::disconnected, [&] { peerClosed = true; });
    a.reset();
    // Gives a wrong early close time to show, since one handle is still held.
    spin(50);
    QVERIFY(!peerClosed);
    b.reset();  // the last handle: socket closed
    QVERIFY(waitFor([&] { return peerClosed; }));
    QVERIFY(!holders.hasCameraStream(4));
    // Coming back opens a new socket from the connecting state.
    auto c = holders.cameraStream(4);
    QCOMPARE(c->value(), std::optional<StreamState>(StreamState::connecting()));
    QVERIFY(server.waitClient(2));
    // Retry: invalidated, the next one is new.
    holders.invalidateCameraStream(4);
    auto d = holders.cameraStream(4);
    QVERIFY(d.get() != c.get());
  }

  void detectionList() {
    Server server;
    ManualScheduler sched;
    TestApp app(QUrl("http://127.0.0.1:1"), server.base(), {}, sched);
    app.tokens().write("license_token", "tok");
    auto d = app.ctx().shared<StreamHolders>().detectionStream();
    QCOMPARE(d->value()->size(), 0);
    QWebSocket* peer = server.waitClient();
    QVERIFY(peer);
    QCOMPARE(peer->requestUrl().path(), QString("/ws/detections"));
    // One more than the list keeps: P51 ends up first, P1 falls off the end and P2 is last.
    for (int i = 1; i <= 51; ++i) peer->sendTextMessage(detection(QStringLiteral("P%1").arg(i)));
    // The size reaches 50 already with P50, so the first plate is checked too.
    QVERIFY(waitFor([&] { return d->value()->size() == 50 && d->value()->first().plateNumber == "P51"; }));
    QCOMPARE(d->value()->last().plateNumber, QString("P2"));
    const PlateDetection first = d->value()->first();
    QCOMPARE(first.timestamp, QString("2026-12-17T08:00:00.123456"));

    // Unreadable or other messages change nothing.
    int changes = 0;
    connect(d.get(), &StateHolderBase::changed, [&] { ++changes; });
    // All the fields are present, but the plate number and confidence are null, which a strict
    // read refuses.
    peer->sendTextMessage(json({{"type", "detection"},
                                {"data", QJsonObject{{"camera_name", "Gate"}, {"plate_number", QJsonValue()},
                                                     {"confidence", QJsonValue()}, {"timestamp", "t"},
                                                     {"vehicle_image", ""}}}}));
    peer->sendTextMessage(json({{"type", "notification"}, {"data", QJsonObject{}}}));
    peer->sendTextMessage(json({{"type", "detection"}, {"data", "text"}}));
    // Valid JSON that is not an object; it is skipped like the messages before it.
    peer->sendTextMessage("[1]");
    // Serves as a marker: messages arrive in order, so when it is listed the four before it have
    // been handled, and a single change proves that they caused none.
    peer->sendTextMessage(detection("LAST"));
    QVERIFY(waitFor([&] { return d->value()->first().plateNumber == "LAST"; }));
    QCOMPARE(changes, 1);
    QCOMPARE(d->value()->size(), 50);

    d->clearDetections();
    QCOMPARE(d->value()->size(), 0);
    // Clearing an empty list is allowed and leaves it empty.
    d->clearDetections();
    QCOMPARE(d->value()->size(), 0);
  }

  void recordsReadStrictly() {
    QVERIFY(!VideoFrame::fromJson(QJsonObject{{"data", "x"}}).ok());
    // The timestamp is fine here, so the refusal is due to data being a number; it is not turned
    // into text.
    QVERIFY(!VideoFrame::fromJson(QJsonObject{{"data", 5}, {"timestamp", 1}}).ok());
    QCOMPARE(VideoFrame::fromJson(QJsonObject{{"data", "x"}, {"timestamp", 3}}).value().timestamp, 3.0);
    const QJsonObject ok{{"camera_name", "Gate"}, {"plate_number", "AB1"}, {"confidence", 1},
                         {"timestamp", "2026-12-17T08:00:00"}, {"vehicle_image", "/x.jpg"}};
    auto r = PlateDetection::fromJson(ok);
    QVERIFY(r.ok());
    QCOMPARE(r.value().confidence, 1.0);
    // Writing the record out and reading it back must give an equal one, so toJson and fromJson
    // have to change together.
    QCOMPARE(PlateDetection::fromJson(r.value().toJson()).value(), r.value());
    // Takes away one key at a time, so each field is shown to be required by itself; the key is
    // printed on failure.
    for (const char* key : {"camera_name", "plate_number", "confidence", "timestamp", "vehicle_image"}) {
      QJsonObject missing = ok;
      missing.remove(key);
      QVERIFY2(!PlateDetection::fromJson(missing).ok(), key);
    }
    // Pins the exact text, with absent values written as null.
    QCOMPARE(StreamState::connecting().toString(),
             QString("StreamState(isConnected: false, isConnecting: true, error: null, latestFrame: null)"));
  }
};

// The holders need only sockets, JSON and timers, so a core application without widgets is enough.
QTEST_GUILESS_MAIN(CameraStreamStateTest)
#include "camera_stream_state_test.moc"
