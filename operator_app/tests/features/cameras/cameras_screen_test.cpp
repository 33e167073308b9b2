// The cameras screen against a loopback stub: the views of the list states,
// grid columns, what a card shows (masked address), busy marks kept per
// camera while operations overlap, starts that end only when the server
// reports the camera live or failed, the list followed while shown, the
// "Camera Not Live" start that waits for the camera to report live, and the
// texts of the details dialog.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "features/cameras/camera_format.h"
#include "features/cameras/camera_list_state.h"
#include "features/cameras/cameras_screen.h"
#include "support/manual_scheduler.h"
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

QJsonObject cameraJson(int id, const QString& name, const QString& status, QJsonValue live,
                       const QString& url = "rtsp://admin:s3cret@10.0.0.5:554/stream1", QJsonValue state = {}) {
  return {{"camera_id", id}, {"user_id", 1}, {"name", name}, {"location", "North gate"}, {"rtsp_url", url},
          {"status", status}, {"state", state},
          {"monitoring_line", QJsonArray{QJsonObject{{"x", 0.25}, {"y", 0.5}}, QJsonObject{{"x", 1}, {"y", 0.5}}}},
          {"entrance_direction", "in"}, {"created_at", "2026-12-17 06:00:00"}, {"updated_at", QJsonValue()},
          {"is_live", live}};
}

// A camera the server holds on: what it lists after accepting a start.
QJsonObject heldOn(int id, const QString& name, const QString& status, bool live) {
  return cameraJson(id, name, status, live, "rtsp://admin:s3cret@10.0.0.5:554/stream1", "activated");
}

QByteArray list(const QJsonArray& cameras) {
  return QJsonDocument(QJsonObject{{"success", true}, {"content", QJsonObject{{"cameras", cameras}}}, {"error_msg", QJsonValue()}})
      .toJson();
}

const QByteArray kOk = R"({"success":true,"content":{"message":"Started"},"error_msg":null})";

BaseDialog* visibleDialog(const QString& name) {
  BaseDialog* found = nullptr;
  waitFor([&] {
    for (QWidget* w : openDialogs())
      if (auto* d = qobject_cast<BaseDialog*>(w); d && d->objectName() == name && d->isVisible()) found = d;
    return found != nullptr;
  }, 3000);
  return found;
}

void press(BaseDialog* d, const QString& text) {
  for (auto* b : d->findChildren<QPushButton*>())
    if (b->text() == text) return QTest::mouseClick(b, Qt::LeftButton);
  QFAIL(qPrintable("no button " + text));
}

QStringList toastTexts() {
  QStringList out;
  for (auto* t : AppNotification::desktopToasts()) out << t->message();
  return out;
}

struct Fixture {
  StubHttpServer stub;
  ManualScheduler scheduler;
  CamerasScreen::LiveWait liveWait;
  std::unique_ptr<TestApp> appHolder;
  TestApp& app;
  QWidget window;
  CamerasScreen* screen = nullptr;
  // A signed-in session, so the router takes the stream route.
  bool signIn() {
    stub.answer("POST", "/api/auth/login", {200, R"({"token":"t0k3n"})"});
    stub.answer("POST", "/api/auth/user_login",
                {200, R"({"status":"success","user_token":"u1","user":{"username":"ann","email":null}})"});
    app.ctx().start();
    // The session's own timers run on the manual scheduler.
    bool done = false;
    app.ctx().auth().ensureServiceSession();  // what the loading page does
    waitFor([&] { return app.ctx().auth().value() && app.ctx().auth().value()->serviceTokenConfirmed; });
    app.ctx().auth().userLogin("ann", "pw", {}, [&] { done = true; });
    const bool ok = waitFor([&] { return done && app.ctx().router().location() == "/dashboard"; });
    if (!ok) qWarning() << "router at" << app.ctx().router().location();
    pollBaseline = 0;
    pollBaseline = pollsScheduled();
    return ok;
  }
  int pollBaseline = 0;
  int pollsScheduled() const {
    int n = 0;
    for (auto d : scheduler.requestedDelays()) n += d == liveWait.interval;
    return n - pollBaseline;
  }
  // realTimers: the session and the polls on Qt's timers (for tests that navigate).
  explicit Fixture(const QByteArray& cameras, bool realTimers = false, int width = 1300,
                   CamerasScreen::LiveWait wait = {})
      : liveWait(wait),
        appHolder(std::make_unique<TestApp>(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), ServiceCredentials{"admin", "pw"},
                                            realTimers ? static_cast<Scheduler&>(QtScheduler::instance()) : scheduler)),
        app(*appHolder) {
    stub.answer("GET", "/api/cameras", {200, cameras});
    stub.answer("GET", "/api/cameras/snapshot/1", {200, R"({"success":false,"content":null,"error_msg":"Snapshot not available"})"});
    stub.answer("GET", "/api/cameras/snapshot/2", {200, R"({"success":false,"content":null,"error_msg":"Snapshot not available"})"});
    window.resize(width, 900);
    screen = new CamerasScreen(app.ctx(), liveWait, &window);
    screen->resize(width, 900);
    window.show();
  }
};

}  // namespace

class CamerasScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void texts_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("masked");
    QTest::addColumn<QString>("card");
    // The card masks the credentials first and shortens what follows them,
    // so the host stays readable behind the mask.
    QTest::newRow("credentials") << "rtsp://admin:s3cret@10.0.0.5:554/stream1" << "rtsp://***:***@10.0.0.5:554/stream1"
                                 << "rtsp://***:***@10.0.0.5...";
    QTest::newRow("credentials, long host") << "rtsp://operator:pa55@camera-north.example.com:554/live"
                                            << "rtsp://***:***@camera-north.example.com:554/live"
                                            << "rtsp://***:***@camera-n...";
    QTest::newRow("credentials, short rest") << "rtsp://admin:pw@cam.local/s1" << "rtsp://***:***@cam.local/s1"
                                             << "rtsp://***:***@cam.local/s1";
    QTest::newRow("user only") << "rtsp://admin@cam/s" << "rtsp://***@cam/s" << "rtsp://***@cam/s";
    QTest::newRow("user only, long") << "rtsp://viewer@192.168.20.31:8554/main" << "rtsp://***@192.168.20.31:8554/main"
                                     << "rtsp://***@192.168....";
    QTest::newRow("password with @") << "rtsp://u:p@ss@host/x" << "rtsp://***:***@host/x" << "rtsp://***:***@host/x";
    QTest::newRow("query") << "rtsp://host/x?token=abc" << "rtsp://host/x?***" << "rtsp://host/x?***";
    QTest::newRow("credentials and query") << "rtsp://u:p@gate-west.lan/stream?token=abc"
                                           << "rtsp://***:***@gate-west.lan/stream?***" << "rtsp://***:***@gate-wes...";
    QTest::newRow("no credentials") << "rtsp://192.168.1.100:554/stream" << "rtsp://192.168.1.100:554/stream"
                                    << "rtsp://192.168....";
    QTest::newRow("25 characters whole") << "rtsp://abcdefghijklmn/xyz" << "rtsp://abcdefghijklmn/xyz"
                                         << "rtsp://abcdefghijklmn/xyz";
    QTest::newRow("26 without scheme") << "abcdefghijklmnopqrstuvwxyz" << "abcdefghijklmnopqrstuvwxyz" << "abcdefghij...";
  }

  void texts() {
    QFETCH(QString, in);
    QFETCH(QString, masked);
    QFETCH(QString, card);
    QCOMPARE(maskStreamUrl(in), masked);
    QCOMPARE(cardStreamAddress(in), card);
  }

  void relativeTimesAndCoordinates() {
    // Server stamps: UTC digits read without a zone.
    const QDateTime now(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);
    const auto stamp = [&](qint64 secs) {
      const QDateTime t = now.addSecs(secs);
      return QDateTime(t.date(), t.time());
    };
    QCOMPARE(formatRelative(stamp(-90 * 60), now), QString("1 hour ago"));
    QCOMPARE(formatRelative(stamp(-(2 * 86400 + 5 * 3600)), now), QString("2 days ago"));
    QCOMPARE(formatRelative(stamp(-30), now), QString("Just now"));
    QCOMPARE(formatRelative(stamp(-120), now), QString("2 minutes ago"));
    QCOMPARE(formatRelative(stamp(600), now), QString("Just now"));
    QCOMPARE(formatCoordinate(0.25), QString("0.25"));
    QCOMPARE(formatCoordinate(1), QString("1.0"));
    QCOMPARE(formatCoordinate(0.1 + 0.2), QString("0.30000000000000004"));
  }

  void gridColumns() {
    QCOMPARE(cameraGridColumns(0), 1);
    QCOMPARE(cameraGridColumns(419), 1);
    QCOMPARE(cameraGridColumns(840), 2);
    QCOMPARE(cameraGridColumns(2519), 5);
    QCOMPARE(cameraGridColumns(2520), 6);
    QCOMPARE(cameraGridColumns(5000), 6);
  }

  void viewsOfTheListStates() {
    {
      Fixture f(list({}));
      QCOMPARE(f.screen->view(), QString("loading"));
      QVERIFY(waitFor([&] { return f.screen->view() == "empty"; }));
      QVERIFY(f.screen->emptyAddButton()->isEnabled());
    }
    {
      Fixture f(R"({"success":true,"content":{"cameras":[{"camera_id":"x"}]},"error_msg":null})");
      QVERIFY(waitFor([&] { return f.screen->view() == "error"; }));
      QVERIFY(!f.screen->errorText()->text().isEmpty());
      f.stub.answer("GET", "/api/cameras", {200, list({cameraJson(1, "Gate", "inactive", false)})});
      QTest::mouseClick(f.screen->tryAgainButton(), Qt::LeftButton);
      QVERIFY(waitFor([&] { return f.screen->view() == "grid"; }));
    }
  }

  void cardsShowTheirCamera() {
    Fixture f(list({cameraJson(2, "Dock", "error", false, "rtsp://dock/s"),
                    cameraJson(1, "Gate", "active", false)}));
    QVERIFY(waitFor([&] { return f.screen->view() == "grid"; }));
    QCOMPARE(f.screen->cards().size(), 2);
    QCOMPARE(f.screen->columns(), 3);
    CameraCard* dock = f.screen->card(2);
    QCOMPARE(dock->liveText(), QString("Offline"));
    QCOMPARE(dock->statusBadgeText(), QString("ERROR"));
    QCOMPARE(dock->toggleButton()->text(), QString("Start"));
    QVERIFY(!dock->streamButton()->isEnabled());
    QCOMPARE(dock->preview()->objectName(), QString("offlinePreview"));
    CameraCard* gate = f.screen->card(1);
    QCOMPARE(gate->liveText(), QString("Live"));
    QCOMPARE(gate->toggleButton()->text(), QString("Stop"));
    QVERIFY(gate->streamButton()->isEnabled());
    QCOMPARE(gate->preview()->objectName(), QString("cameraSnapshot"));
    QCOMPARE(gate->infoTexts(), (QStringList{"North gate", "rtsp://***:***@10.0.0.5...", "2 monitoring points"}));
    // No widget of the screen shows the password.
    for (auto* l : f.screen->findChildren<QLabel*>()) {
      QVERIFY(!l->text().contains("s3cret"));
      QVERIFY(!l->toolTip().contains("s3cret"));
    }
  }

  // What a card offers follows what the server holds: a camera it holds on
  // ("activated") offers "Stop" before its first frame and while its source
  // fails, since the server keeps trying it until stopped.
  void cardOffersStopWhileTheServerHoldsItOn_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QJsonValue>("state");
    QTest::addColumn<bool>("live");
    QTest::addColumn<QString>("liveText");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<QString>("preview");
    const QJsonValue none;
    QTest::newRow("never started") << "inactive" << none << false << "Offline" << "INACTIVE" << "Start"
                                   << "offlinePreview";
    QTest::newRow("stopped") << "inactive" << QJsonValue("deactivated") << false << "Offline" << "INACTIVE" << "Start"
                             << "offlinePreview";
    QTest::newRow("on, no frame yet") << "inactive" << QJsonValue("activated") << false << "Starting..." << "STARTING"
                                      << "Stop" << "startingPreview";
    QTest::newRow("on, source failing") << "error" << QJsonValue("activated") << false << "Offline" << "ERROR"
                                        << "Stop" << "offlinePreview";
    QTest::newRow("stopped after failing") << "error" << QJsonValue("deactivated") << false << "Offline" << "ERROR"
                                           << "Start" << "offlinePreview";
    QTest::newRow("live") << "active" << QJsonValue("activated") << true << "Live" << "ACTIVE" << "Stop"
                          << "cameraSnapshot";
  }

  void cardOffersStopWhileTheServerHoldsItOn() {
    QFETCH(QString, status);
    QFETCH(QJsonValue, state);
    QFETCH(bool, live);
    QFETCH(QString, liveText);
    QFETCH(QString, badge);
    QFETCH(QString, toggle);
    QFETCH(QString, preview);
    Fixture f(list({cameraJson(1, "Gate", status, live, "rtsp://10.0.0.5/s", state)}));
    QVERIFY(waitFor([&] { return f.screen->view() == "grid"; }));
    CameraCard* card = f.screen->card(1);
    QCOMPARE(card->liveText(), liveText);
    QCOMPARE(card->statusBadgeText(), badge);
    QCOMPARE(card->toggleButton()->text(), toggle);
    QVERIFY(card->toggleButton()->isEnabled());
    QCOMPARE(card->streamButton()->isEnabled(), live);
    QCOMPARE(card->preview()->objectName(), preview);
    // The details read the same.
    CameraDetailsDialog details(f.app.ctx(), card->camera(), &f.window);
    QCOMPARE(details.rows()[3].second, badge);

    // Its toggle asks the question of what it offers.
    QTest::mouseClick(card->toggleButton(), Qt::LeftButton);
    BaseDialog* d = visibleDialog("confirmDialog");
    QVERIFY(d);
    QCOMPARE(d->title(), toggle + " Camera");
    QTest::mouseClick(d->closeBox(), Qt::LeftButton);
    if (QTest::currentDataTag() == QLatin1String("on, source failing")) {
      spin(300);
      QVERIFY(!saveScreenshot(&f.window, "cameras_card_on_source_failing").isEmpty());
    }
  }

  // Back from the stream page the list is already held: the screen builds
  // its grid while hidden and must lay it out again for the width it is
  // shown at, not keep the one column of its unsized scroll area.
  void gridFollowsTheWidthItIsShownAt() {
    Fixture f(list({cameraJson(1, "Gate", "active", false)}));
    QVERIFY(waitFor([&] { return f.screen->view() == "grid"; }));
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* again = new CamerasScreen(f.app.ctx());
    layout->addWidget(again);
    QCOMPARE(again->view(), QString("grid"));
    host.resize(1300, 900);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(waitFor([&] { return again->columns() == 3; }));
  }

  void busyMarksAreKeptPerCamera() {
    Fixture f(list({cameraJson(2, "Dock", "inactive", false), cameraJson(1, "Gate", "inactive", false)}));
    QVERIFY(waitFor([&] { return f.screen->view() == "grid"; }));
    f.stub.answer("POST", "/api/cameras/1/start", {200, kOk, {}, 900});
    f.stub.answer("POST", "/api/cameras/2/start", {200, kOk, {}, 100});
    // Both come live at once: a start ends when the server says so.
    f.stub.answer("GET", "/api/cameras", {200, list({cameraJson(2, "Dock", "active", true), cameraJson(1, "Gate", "active", true)})});
    QTest::mouseClick(f.screen->card(1)->toggleButton(), Qt::LeftButton);
    press(visibleDialog("confirmDialog"), "Start");
    QTest::mouseClick(f.screen->card(2)->toggleButton(), Qt::LeftButton);
    press(visibleDialog("confirmDialog"), "Start");
    QCOMPARE(f.screen->busyCameras(), (QSet<qint64>{1, 2}));
    QVERIFY(!f.screen->card(1)->toggleButton()->isEnabled());
    QVERIFY(!f.screen->card(2)->deleteButton()->isEnabled());
    // Dock's start ends first: Gate stays busy.
    QVERIFY(waitFor([&] { return !f.screen->busyCameras().contains(2); }));
    QCOMPARE(f.screen->busyCameras(), QSet<qint64>{1});
    QVERIFY(f.screen->card(1)->isBusy());
    QVERIFY(!f.screen->card(1)->editButton()->isEnabled());
    QVERIFY(f.screen->card(2)->editButton()->isEnabled());
    QVERIFY(waitFor([&] { return f.screen->busyCameras().isEmpty(); }));
    QVERIFY(toastTexts().contains("Camera \"Dock\" started"));
    QVERIFY(toastTexts().contains("Camera \"Gate\" started"));
  }

  void failedWriteAndDismissedConfirmation() {
    Fixture f(list({cameraJson(1, "Gate", "inactive", false)}));
    QVERIFY(waitFor([&] { return f.screen->view() == "grid"; }));
    f.stub.answer("POST", "/api/cameras/1/delete",
                  {200, R"({"success":false,"content":null,"error_msg":"Database is locked"})"});
    QTest::mouseClick(f.screen->card(1)->deleteButton(), Qt::LeftButton);
    BaseDialog* d = visibleDialog("confirmDialog");
    QCOMPARE(d->title(), QString("Delete Camera"));
    QCOMPARE(d->findChild<QLabel*>("confirmText")->text(),
             QString("Are you sure you want to delete \"Gate\"?\n\nThis action cannot be undone."));
    QTest::mouseClick(d->closeBox(), Qt::LeftButton);  // counts as Cancel
    spin(100);
    const int sent = f.stub.requests().size();
    QCOMPARE(f.screen->busyCameras().size(), 0);
    QTest::mouseClick(f.screen->card(1)->deleteButton(), Qt::LeftButton);
    press(visibleDialog("confirmDialog"), "Delete");
    QVERIFY(waitFor([&] { return toastTexts().contains("Failed to delete camera: Database is locked"); }));
    QVERIFY(f.screen->busyCameras().isEmpty());
    QCOMPARE(f.stub.requests().size(), sent + 1);  // no reload after a failed write
  }

  void notLiveStartWaitsForLive() {
    Fixture f(list({cameraJson(1, "Gate", "active", false)}), true);
    QVERIFY(f.signIn());
    QVERIFY(waitFor([&] { return f.screen->view() == "grid"; }));
    f.stub.answer("POST", "/api/cameras/1/start", {200, kOk});
    QTest::mouseClick(f.screen->card(1)->streamButton(), Qt::LeftButton);
    BaseDialog* d = visibleDialog("notLiveDialog");
    QCOMPARE(d->title(), QString("Camera Not Live"));
    press(d, "Start Camera");
    // Not live yet: it keeps asking and stays on the page, claiming nothing.
    const auto listRequests = [&] {
      int n = 0;
      for (const auto& r : f.stub.requests()) n += r.target == "/api/cameras";
      return n;
    };
    const int before = listRequests();
    QVERIFY(waitFor([&] { return listRequests() >= before + 2; }, 5000));
    QCOMPARE(f.app.ctx().router().location(), QString("/dashboard"));
    QVERIFY(f.screen->startingCameras().contains(1));
    // Accepted: the card offers to stop what it is starting.
    QCOMPARE(f.screen->card(1)->toggleButton()->text(), QString("Stop"));
    QVERIFY(f.screen->card(1)->toggleButton()->isEnabled());
    QVERIFY(!toastTexts().contains("Camera \"Gate\" started successfully"));
    // Live now: the stream opens.
    f.stub.answer("GET", "/api/cameras", {200, list({cameraJson(1, "Gate", "active", true)})});
    QVERIFY(waitFor([&] { return f.app.ctx().router().location() == "/camera/1/stream"; }, 5000));
    QVERIFY(toastTexts().contains("Camera \"Gate\" started successfully"));
  }

  void notLiveStartGivesUpAfterTheTimeOut() {
    // Three polls 40 ms apart stand in for the 15 s wait.
    Fixture f(list({cameraJson(1, "Gate", "active", false)}), false, 1300, {std::chrono::milliseconds(40), 3});
    QVERIFY(waitFor([&] { return f.screen->view() == "grid"; }));
    f.stub.answer("POST", "/api/cameras/1/start", {200, kOk});
    QTest::mouseClick(f.screen->card(1)->streamButton(), Qt::LeftButton);
    press(visibleDialog("notLiveDialog"), "Start Camera");
    for (int i = 1; i <= 3; ++i) {
      QVERIFY(waitFor([&] { return f.pollsScheduled() == i; }));
      f.scheduler.advance(std::chrono::milliseconds(40));
    }
    QVERIFY(waitFor([&] { return f.screen->startingCameras().isEmpty(); }));
    QVERIFY(f.screen->busyCameras().isEmpty());
    QCOMPARE(f.pollsScheduled(), 3);
    // The start worked and the card says so: no failure, the plain truth.
    QVERIFY(toastTexts().contains("Camera \"Gate\" started but is not streaming yet"));
    spin(400);  // the toast's slide-in
    QVERIFY(!saveScreenshot(&f.window, "cameras_started_not_streaming").isEmpty());
    for (const QString& t : toastTexts())
      QVERIFY2(!t.startsWith("Failed to start camera") && !t.endsWith("started successfully"), qPrintable(t));
    QCOMPARE(f.app.ctx().router().location(), QString("/"));
  }

  // An accepted start is not a started camera: the card reads "Starting..."
  // and follows the server's list until the camera is live or has failed;
  // only then does a toast say which (and, for a failing source, what to
  // check).
  void startFollowsTheServer_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("live");
    QTest::addColumn<QString>("toast");
    QTest::addColumn<QString>("liveText");
    QTest::addColumn<QString>("badge");
    QTest::newRow("comes live") << "active" << true << "Camera \"Gate\" started" << "Live" << "ACTIVE";
    // The server tells only that the source failed: the toast says what to check.
    QTest::newRow("source refused") << "error" << false
                                    << "Camera \"Gate\" failed to start: the server reports it as ERROR. Check its "
                                       "RTSP URL, user name and password, and that the camera is reachable from the "
                                       "server."
                                    << "Offline" << "ERROR";
  }

  void startFollowsTheServer() {
    QFETCH(QString, status);
    QFETCH(bool, live);
    QFETCH(QString, toast);
    QFETCH(QString, liveText);
    QFETCH(QString, badge);
    Fixture f(list({cameraJson(1, "Gate", "inactive", false)}));
    QVERIFY(waitFor([&] { return f.screen->view() == "grid"; }));
    f.stub.answer("POST", "/api/cameras/1/start", {200, kOk});
    // What the server says right after accepting the start: "inactive" until
    // the camera's first frame, and held on.
    f.stub.answer("GET", "/api/cameras", {200, list({heldOn(1, "Gate", "inactive", false)})});
    const auto gateToasts = [] {
      QStringList out;
      for (const QString& t : toastTexts())
        if (t.contains("\"Gate\"")) out << t;
      return out;
    };
    const QStringList before = gateToasts();
    QTest::mouseClick(f.screen->card(1)->toggleButton(), Qt::LeftButton);
    press(visibleDialog("confirmDialog"), "Start");
    QVERIFY(waitFor([&] { return f.pollsScheduled() == 1; }));
    for (int poll = 1; poll <= 2; ++poll) {
      CameraCard* card = f.screen->card(1);
      QCOMPARE(card->liveText(), QString("Starting..."));
      QCOMPARE(card->statusBadgeText(), QString("STARTING"));
      QCOMPARE(card->preview()->objectName(), QString("startingPreview"));
      QVERIFY(!card->streamButton()->isEnabled());
      // Accepted: what the server keeps trying can be stopped.
      QVERIFY(card->toggleButton()->isEnabled());
      QCOMPARE(card->toggleButton()->text(), QString("Stop"));
      QCOMPARE(gateToasts(), before);
      if (poll == 1) {
        spin(300);
        QVERIFY(!saveScreenshot(&f.window, "cameras_card_starting").isEmpty());
        // Still coming up at the first poll: it asks again.
        f.scheduler.advance(f.liveWait.interval);
        QVERIFY(waitFor([&] { return f.pollsScheduled() == 2; }));
      }
    }
    f.stub.answer("GET", "/api/cameras", {200, list({heldOn(1, "Gate", status, live)})});
    f.scheduler.advance(f.liveWait.interval);
    QVERIFY(waitFor([&] { return gateToasts().size() > before.size(); }));
    QCOMPARE(gateToasts().mid(before.size()), QStringList{toast});
    QVERIFY(waitFor([&] { return f.screen->card(1) && f.screen->card(1)->liveText() == liveText; }));
    QCOMPARE(f.screen->card(1)->statusBadgeText(), badge);
    // Live or failing, the server still holds it on.
    QCOMPARE(f.screen->card(1)->toggleButton()->text(), QString("Stop"));
    QVERIFY(f.screen->busyCameras().isEmpty() && f.screen->startingCameras().isEmpty());
    QCOMPARE(f.pollsScheduled(), 2);
    if (!live) {
      spin(400);  // the toast's slide-in
      QVERIFY(!saveScreenshot(&f.window, "cameras_start_failed_" + status).isEmpty());
    }
  }

  // A stop while the start waits for its outcome: the camera is stopped,
  // and the wait ends without a toast of the start's.
  void stopDuringTheStartEndsItsWait() {
    Fixture f(list({cameraJson(1, "Gate", "inactive", false)}));
    QVERIFY(waitFor([&] { return f.screen->view() == "grid"; }));
    f.stub.answer("POST", "/api/cameras/1/start", {200, kOk});
    f.stub.answer("POST", "/api/cameras/1/stop", {200, R"({"success":true,"content":{"message":"Stopped"},"error_msg":null})"});
    f.stub.answer("GET", "/api/cameras", {200, list({heldOn(1, "Gate", "inactive", false)})});
    const QStringList before = toastTexts();
    QTest::mouseClick(f.screen->card(1)->toggleButton(), Qt::LeftButton);
    press(visibleDialog("confirmDialog"), "Start");
    QVERIFY(waitFor([&] { return f.pollsScheduled() == 1; }));
    QVERIFY(waitFor([&] { return f.screen->card(1) && f.screen->card(1)->toggleButton()->isEnabled(); }));
    QCOMPARE(f.screen->card(1)->toggleButton()->text(), QString("Stop"));

    f.stub.answer("GET", "/api/cameras",
                  {200, list({cameraJson(1, "Gate", "inactive", false, "rtsp://10.0.0.5/s", "deactivated")})});
    QTest::mouseClick(f.screen->card(1)->toggleButton(), Qt::LeftButton);
    BaseDialog* d = visibleDialog("confirmDialog");
    QCOMPARE(d->title(), QString("Stop Camera"));
    press(d, "Stop");
    QVERIFY(waitFor([&] { return toastTexts().contains("Camera \"Gate\" stopped"); }));
    bool stopSent = false;
    for (const auto& r : f.stub.requests()) stopSent |= r.target == "/api/cameras/1/stop";
    QVERIFY(stopSent);
    QVERIFY(waitFor([&] { return f.screen->card(1) && f.screen->card(1)->toggleButton()->text() == "Start"; }));
    QCOMPARE(f.screen->card(1)->liveText(), QString("Offline"));
    QVERIFY(f.screen->startingCameras().isEmpty() && f.screen->busyCameras().isEmpty());
    // The poll that was due finds the wait over: no further poll, no toast.
    f.scheduler.advance(f.liveWait.interval * 3);
    spin(200);
    QCOMPARE(f.pollsScheduled(), 1);
    QStringList after = toastTexts().mid(before.size());
    after.removeAll("Camera \"Gate\" stopped");
    QVERIFY2(after.isEmpty(), qPrintable(after.join('\n')));
  }

  // While shown, the screen follows the server: a camera stopped elsewhere
  // does not stay "Live" on its card. Hidden, it stops asking.
  void shownScreenFollowsTheServer() {
    Fixture f(list({cameraJson(1, "Gate", "active", true)}));
    QVERIFY(waitFor([&] { return f.screen->view() == "grid"; }));
    QCOMPARE(f.screen->card(1)->liveText(), QString("Live"));
    f.stub.answer("GET", "/api/cameras", {200, list({cameraJson(1, "Gate", "inactive", false)})});
    f.scheduler.advance(f.liveWait.follow);
    QVERIFY(waitFor([&] { return f.screen->card(1) && f.screen->card(1)->liveText() == "Offline"; }));
    QCOMPARE(f.screen->card(1)->statusBadgeText(), QString("INACTIVE"));

    const auto listRequests = [&] {
      int n = 0;
      for (const auto& r : f.stub.requests()) n += r.target == "/api/cameras";
      return n;
    };
    spin(100);
    f.window.hide();
    const int asked = listRequests();
    f.scheduler.advance(f.liveWait.follow * 3);
    spin(200);
    QCOMPARE(listRequests(), asked);
    // Shown again: it asks at once.
    f.window.show();
    QVERIFY(waitFor([&] { return listRequests() == asked + 1; }));
  }

  void liveCameraOpensItsStreamAtOnce() {
    Fixture f(list({cameraJson(1, "Gate", "active", true)}), true);
    QVERIFY(f.signIn());
    QVERIFY(waitFor([&] { return f.screen->view() == "grid"; }));
    const int sent = f.stub.requests().size();
    QTest::mouseClick(f.screen->card(1)->streamButton(), Qt::LeftButton);
    QCOMPARE(f.app.ctx().router().location(), QString("/camera/1/stream"));
    spin(50);
    for (int i = sent; i < f.stub.requests().size(); ++i) QVERIFY(!f.stub.requests()[i].target.contains("/start"));
  }

  void detailsDialog() {
    Fixture f(list({cameraJson(1, "Gate", "inactive", false)}));
    QVERIFY(waitFor([&] { return f.screen->view() == "grid"; }));
    Camera c = cameraListProvider(f.app.ctx()).cameras().first();
    CameraDetailsDialog d(f.app.ctx(), c, &f.window);
    const auto rows = d.rows();
    QCOMPARE(rows[0], (QPair<QString, QString>{"Camera ID", "#1"}));
    QCOMPARE(rows[3], (QPair<QString, QString>{"Status", "INACTIVE"}));
    QCOMPARE(rows[4], (QPair<QString, QString>{"RTSP URL", "rtsp://***:***@10.0.0.5:554/stream1"}));
    QCOMPARE(rows[5], (QPair<QString, QString>{"Monitoring Line", "2 points"}));
    QCOMPARE(rows[6], (QPair<QString, QString>{"Entrance Direction", "IN"}));
    QCOMPARE(d.coordinateLines(), (QStringList{"Point 1: (0.25, 0.5)", "Point 2: (1.0, 0.5)"}));
    QVERIFY(!d.relativeCreated().isEmpty());

    // A click on the panel keeps it; a click beside it closes it.
    QPointer<CameraDetailsDialog> shown = new CameraDetailsDialog(f.app.ctx(), c, &f.window);
    bool closed = false;
    openDialog(shown, [&](int) { closed = true; });
    QVERIFY(waitFor([&] { return shown && shown->isVisible(); }));
    QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(shown->width() / 2, shown->height() / 2));
    spin(50);
    QVERIFY(!closed);
    // Beside the panel is the backdrop over the window.
    QWidget* beside = f.window.childAt(3, 3);
    QVERIFY(beside && !shown->isAncestorOf(beside));
    QTest::mouseClick(beside, Qt::LeftButton, {}, beside->mapFrom(&f.window, QPoint(3, 3)));
    QVERIFY(waitFor([&] { return closed; }));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  CamerasScreenTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "cameras_screen_test.moc"
