// The camera stream page against loopback stubs (HTTP for the camera list,
// WebSocket for frames and detections): its views, the 900 px layout
// switch, detections filtered to the camera while the badge counts all,
// undecodable frames, clearing, frames that stop (NOT STREAMING, then live
// again), and a failure that leaves the page once.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include "features/cameras/camera_stream_screen.h"
#include "support/screenshot.h"
#include "support/stub_http_server.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// Accepts the page's camera and detection sockets on one port; client() tells them apart by
// request path. The sockets are children of the QWebSocketServer and go with it, so the list only
// points at them.
class WsServer {
 public:
  WsServer() : ws_(QStringLiteral("stub"), QWebSocketServer::NonSecureMode) {
    // Port 0 lets the system pick a free one. base() reads it back, so listening has to come
    // first.
    ws_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&ws_, &QWebSocketServer::newConnection, [this] {
      while (QWebSocket* s = ws_.nextPendingConnection()) clients.append(s);
    });
  }
  QUrl base() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(ws_.serverPort())); }
  // Polls until a connected socket with this path is there and returns null if the wait runs out.
  // There is no break in the loop, so the latest of several matches wins.
  QWebSocket* client(const QString& path) {
    QWebSocket* found = nullptr;
    waitFor([&] {
      for (QWebSocket* c : clients)
        if (c->requestUrl().path() == path && c->state() == QAbstractSocket::ConnectedState) found = c;
      return found != nullptr;
    });
    return found;
  }
  QList<QWebSocket*> clients;

 private:
  QWebSocketServer ws_;
};

QString json(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// Wraps the given bytes as a valid message whether or not they are a picture, so a test can send a
// frame that parses but cannot be drawn.
QString frame(const QByteArray& data) {
  return json({{"type", "frame"}, {"data", QString::fromLatin1(data.toBase64())}, {"timestamp", 1700000000.25}});
}

QByteArray jpeg() {
  QImage img(320, 180, QImage::Format_RGB32);
  img.fill(QColor(40, 40, 40));
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  img.save(&b, "JPEG");
  return out;
}

QString detection(const QString& plate, const QString& camera) {
  return json({{"type", "detection"},
               {"data", QJsonObject{{"camera_name", camera}, {"plate_number", plate}, {"confidence", 0.8},
                                    {"timestamp", "2026-12-17T08:00:00"}, {"vehicle_image", ""}}}});
}

// The list holds camera 4 only, so a page for another id finds no entry. The default state is JSON
// null; the stall tests pass their own status, live flag and state.
QByteArray cameraList(const QString& status = "active", bool live = true, const QJsonValue& state = {}) {
  const QJsonObject cam{{"camera_id", 4}, {"name", "Gate"}, {"location", "North entrance"}, {"rtsp_url", "rtsp://x/y"},
                        {"status", status}, {"is_live", live}, {"state", state},
                        {"monitoring_line", QJsonArray{QJsonObject{{"x", 0.1}, {"y", 0.5}}, QJsonObject{{"x", 0.9}, {"y", 0.5}}}}};
  return QJsonDocument(QJsonObject{{"success", true}, {"content", QJsonObject{{"cameras", QJsonArray{cam}}}}}).toJson();
}

// Adds one for each toast whose message equals the text exactly.
int toastCount(const QString& text) {
  int n = 0;
  for (auto* t : AppNotification::desktopToasts()) n += t->message() == text;
  return n;
}

// The member order matters on teardown: the window goes first and takes the screen, its child,
// with it, then the app, and the two servers last, so the page never outlives what it talks to.
struct Fixture {
  StubHttpServer http;
  WsServer ws;
  std::unique_ptr<TestApp> app;
  QWidget window;
  CameraStreamScreen* screen = nullptr;
  explicit Fixture(qint64 id, bool token = true,
                   std::chrono::milliseconds stallAfter = CameraStreamHolder::kStallAfter) {
    // The route must answer before the screen is built, since the screen asks for the list by
    // itself.
    http.answer("GET", "/api/cameras", {200, cameraList()});
    app = std::make_unique<TestApp>(http.baseUrl(), ws.base(), ServiceCredentials{});
    // Without the token the stream fails at once instead of opening a socket, so it has to be
    // stored before the screen is created.
    if (token) app->tokens().write("license_token", "tok");
    // Also set ahead of the screen, so that its camera stream is created with this period.
    app->ctx().shared<StreamHolders>().setSettings({stallAfter});
    window.resize(1300, 800);
    screen = new CameraStreamScreen(app->ctx(), id, &window);
    screen->resize(1300, 800);
    window.show();
  }
};

}  // namespace

class CameraStreamScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void liveLayoutAndFilteredDetections() {
    Fixture f(4);
    QCOMPARE(f.screen->view(), QString("connecting"));
    QVERIFY(waitFor([&] { return f.screen->title() == "Gate"; }));
    QCOMPARE(f.screen->locationText(), QString("North entrance"));
    QWebSocket* cam = f.ws.client("/ws/cameras/4/stream");
    QVERIFY(cam);
    // The socket is open by now, yet the view stays connecting: only a frame makes it live.
    QVERIFY(waitFor([&] { return f.screen->view() == "connecting"; }));
    cam->sendTextMessage(frame(jpeg()));
    QVERIFY(waitFor([&] { return f.screen->view() == "live"; }));
    QVERIFY(!f.screen->video()->showsError());
    QWebSocket* det = f.ws.client("/ws/detections");
    QVERIFY(det);
    QCOMPARE(f.screen->panelState(), QString("empty"));
    det->sendTextMessage(detection("AAA111", "Gate"));
    det->sendTextMessage(detection("BBB222", "Dock"));
    det->sendTextMessage(detection("CCC333", "Gate"));
    QVERIFY(waitFor([&] { return f.screen->countBadge() == "3"; }));
    // Newest first, with the Dock plate filtered out, while the badge above counted all three.
    QCOMPARE(f.screen->listedPlates(), (QStringList{"CCC333", "AAA111"}));

    // 900 px and more: side by side; 899: stacked.
    f.window.resize(900, 800);
    f.screen->resize(900, 800);
    QVERIFY(waitFor([&] { return f.screen->sideBySide(); }));
    f.screen->resize(899, 800);
    QVERIFY(waitFor([&] { return !f.screen->sideBySide(); }));

    // An undecodable frame shows the video error; the next good one replaces it.
    cam->sendTextMessage(frame("not a jpeg"));
    QVERIFY(waitFor([&] { return f.screen->video()->showsError(); }));
    cam->sendTextMessage(frame(jpeg()));
    QVERIFY(waitFor([&] { return !f.screen->video()->showsError(); }));

    // Clear: Cancel keeps the list; Clear All empties it.
    QTest::mouseClick(f.screen->clearButton(), Qt::LeftButton);
    BaseDialog* d = nullptr;
    // The click returns no dialog, so the open ones are searched by title until a visible one
    // turns up.
    QVERIFY(waitFor([&] {
      for (QWidget* w : openDialogs())
        if (auto* b = qobject_cast<BaseDialog*>(w); b && b->isVisible() && b->title() == "Clear All Detections") d = b;
      return d != nullptr;
    }));
    // Closing the box counts as Cancel: both plates stay and no toast reports a clearing.
    QTest::mouseClick(d->closeBox(), Qt::LeftButton);
    spin(50);
    QCOMPARE(f.screen->listedPlates().size(), 2);
    QCOMPARE(toastCount("All detections cleared"), 0);
    // Clears through the page's detection holder, without the dialog; the panel and the badge
    // follow the holder.
    f.screen->detections()->clearDetections();
    QVERIFY(waitFor([&] { return f.screen->panelState() == "empty"; }));
    QCOMPARE(f.screen->countBadge(), QString("0"));
  }

  // Frames that stop (the camera was stopped) do not leave "LIVE STREAM"
  // over a frozen picture: the header reads NOT STREAMING, the last picture
  // is dimmed under a notice and the plates listed so far stay; the page
  // asks for the camera list again; the next frame makes it live.
  void framesThatStopReadNotStreaming() {
    // Frames count as stopped after 150 ms of real time, since this fixture passes no manual
    // scheduler.
    Fixture f(4, true, std::chrono::milliseconds(150));
    QWebSocket* cam = f.ws.client("/ws/cameras/4/stream");
    QVERIFY(cam);
    QCOMPARE(f.screen->streamStatus(), QString("CONNECTING"));
    cam->sendTextMessage(frame(jpeg()));
    QVERIFY(waitFor([&] { return f.screen->view() == "live"; }));
    QCOMPARE(f.screen->streamStatus(), QString("LIVE STREAM"));
    QWebSocket* det = f.ws.client("/ws/detections");
    QVERIFY(det);
    det->sendTextMessage(detection("AAA111", "Gate"));
    QVERIFY(waitFor([&] { return f.screen->listedPlates() == QStringList{"AAA111"}; }));
    // Counts only requests for the camera list, so that other traffic to the stub does not disturb
    // the comparison.
    const auto listRequests = [&] {
      int n = 0;
      for (const auto& r : f.http.requests()) n += r.target == "/api/cameras";
      return n;
    };
    // Taken before the wait for the stall, so the request that the stall causes shows as exactly
    // one more.
    const int asked = listRequests();

    QVERIFY(waitFor([&] { return f.screen->view() == "stalled"; }));
    QCOMPARE(f.screen->streamStatus(), QString("NOT STREAMING"));
    // The picture is still there under the notice; a stall marks it and does not clear it.
    QVERIFY(f.screen->video()->isStalled() && !f.screen->video()->picture().isNull());
    QCOMPARE(f.screen->listedPlates(), QStringList{"AAA111"});
    QVERIFY(waitFor([&] { return listRequests() == asked + 1; }));
    spin(100);
    QVERIFY(!saveScreenshot(&f.window, "camera_stream_not_streaming_stub").isEmpty());

    cam->sendTextMessage(frame(jpeg()));
    QVERIFY(waitFor([&] { return f.screen->view() == "live"; }));
    QCOMPARE(f.screen->streamStatus(), QString("LIVE STREAM"));
    QVERIFY(!f.screen->video()->isStalled());
    QCOMPARE(f.screen->listedPlates(), QStringList{"AAA111"});
    // A stall is not a failure: no toast appears and the router stays where it was, so the page
    // can go live again.
    QCOMPARE(toastCount("Camera unavailable \u2014 could not connect to stream."), 0);
    QCOMPARE(f.app->ctx().router().location(), QString("/"));
  }

  // The notice over a stalled picture says what the server tells of the
  // camera: stopped only when it is no longer held on.
  void stallNoticeTellsWhatTheServerHolds_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QJsonValue>("state");
    QTest::addColumn<QString>("title");
    QTest::newRow("stopped") << "inactive" << QJsonValue("deactivated") << "Camera stopped";
    QTest::newRow("restarting, no frame yet") << "inactive" << QJsonValue("activated") << "Camera is not streaming";
    QTest::newRow("source failing") << "error" << QJsonValue("activated") << "Camera source failing";
  }

  void stallNoticeTellsWhatTheServerHolds() {
    QFETCH(QString, status);
    QFETCH(QJsonValue, state);
    QFETCH(QString, title);
    Fixture f(4, true, std::chrono::milliseconds(150));
    QWebSocket* cam = f.ws.client("/ws/cameras/4/stream");
    QVERIFY(cam);
    cam->sendTextMessage(frame(jpeg()));
    QVERIFY(waitFor([&] { return f.screen->view() == "live"; }));
    // The page first loaded an active camera. Its repeated list request after the stall gets this
    // answer, which is what changes the notice.
    f.http.answer("GET", "/api/cameras", {200, cameraList(status, false, state)});
    QVERIFY(waitFor([&] { return f.screen->view() == "stalled"; }));
    // Polled because the stall shows before the answer to the new list request has to be in.
    QVERIFY2(waitFor([&] { return f.screen->video()->stalledTitle() == title; }),
             qPrintable(f.screen->video()->stalledTitle()));
  }

  // Camera 9 is not in the list, so the title falls back to the number. With no name to compare
  // against, detections from every camera are listed.
  void unknownCameraShowsEveryDetection() {
    Fixture f(9);
    QVERIFY(waitFor([&] { return !f.http.requests().isEmpty(); }));
    // The request has only arrived at the stub; this gives its answer time to reach the page
    // before the title is read.
    spin(100);
    QCOMPARE(f.screen->title(), QString("Camera #9"));
    QCOMPARE(f.screen->locationText(), QString());
    QWebSocket* cam = f.ws.client("/ws/cameras/9/stream");
    cam->sendTextMessage(frame(jpeg()));
    QWebSocket* det = f.ws.client("/ws/detections");
    QVERIFY(det);
    det->sendTextMessage(detection("AAA111", "Gate"));
    det->sendTextMessage(detection("BBB222", "Dock"));
    QVERIFY(waitFor([&] { return f.screen->listedPlates() == QStringList({"BBB222", "AAA111"}); }));
  }

  void aFailureLeavesThePageOnce() {
    Fixture f(4);
    QWebSocket* cam = f.ws.client("/ws/cameras/4/stream");
    QVERIFY(cam);
    cam->sendTextMessage("not json");  // ends the stream
    QVERIFY(waitFor([&] { return toastCount("Camera unavailable \u2014 could not connect to stream.") == 1; }));
    // Only the router has moved. The screen is still a child of the fixture's window, so its retry
    // button can be clicked below.
    QVERIFY(f.app->ctx().router().location() != "/");  // navigated away
    // The retry's failure on the same page shows nothing more.
    QTest::mouseClick(f.screen->retryButton(), Qt::LeftButton);
    spin(300);
    QCOMPARE(toastCount("Camera unavailable \u2014 could not connect to stream."), 1);
  }

  // The missing token puts the stream into its failed state without any socket, and the page
  // treats that like any other failure: error view and toast.
  void noTokenLeavesAtOnce() {
    Fixture f(4, false);
    QVERIFY(waitFor([&] { return toastCount("Camera unavailable \u2014 could not connect to stream.") >= 1; }));
    QCOMPARE(f.screen->view(), QString("error"));
  }
};

// The theme is applied once, before any fixture builds its widgets.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  CameraStreamScreenTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "camera_stream_screen_test.moc"
