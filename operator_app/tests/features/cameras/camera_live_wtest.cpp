// A live camera end to end in a real window: an RTSP source on loopback
// (GStreamer serving the server's fixture clip, behind a password) and the
// real server with the generated test models. The camera is added through
// the dialog (line drawn with the mouse), started, comes live, its snapshot
// is read from the server's file, frames and a plate reading arrive in the
// stream screen, which reads NOT STREAMING while the camera is stopped (its
// notice saying the camera was stopped) and live again once it is started;
// then it is stopped and deleted. A camera whose source refuses or turns it
// away ends its start with a toast that says what to check, and still offers
// "Stop" while the server keeps trying it; one whose source takes the
// connection and never answers offers "Stop" as soon as the start is
// accepted, and a stop leaves it deactivated on the server.
// Screenshots of each screen go to the artefact folder.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "core/image_path.h"
#include "features/cameras/camera_dialogs.h"
#include "features/cameras/camera_list_state.h"
#include "features/cameras/camera_snapshot.h"
#include "features/cameras/camera_stream_screen.h"
#include "features/cameras/cameras_screen.h"
#include "features/cameras/monitoring_line_editor.h"
#include "support/clipping.h"
#include "support/drop_down.h"
#include "support/rtsp_source.h"
#include "support/screen_walk.h"
#include "support/screenshot.h"
#include "support/server_process.h"
#include "support/signed_in.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"
#include "ui/main_window.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

const QString kPlate = QStringLiteral("AB12CD34");  // drawn on the fixture clip's car

BaseDialog* visibleDialog(const QString& name) {
  BaseDialog* found = nullptr;
  waitFor([&] {
    for (QWidget* w : openDialogs())
      if (auto* d = qobject_cast<BaseDialog*>(w); d && d->objectName() == name && d->isVisible()) found = d;
    return found != nullptr;
  }, 5000);
  return found;
}

void press(QWidget* d, const QString& text) {
  for (auto* b : d->findChildren<QPushButton*>())
    if (b->text() == text) return QTest::mouseClick(b, Qt::LeftButton);
  QFAIL(qPrintable("no button " + text));
}

bool toastShown(const QString& text) {
  for (auto* t : AppNotification::desktopToasts())
    if (t->message() == text) return true;
  return false;
}

// The server's running state of the camera, read anew from its list.
QString serverState(AppContext& ctx, qint64 id) {
  auto& cams = cameraListProvider(ctx);
  cams.refresh();
  if (!waitFor([&] { return !cams.isLoading(); }, 10000)) return QStringLiteral("(no answer)");
  const auto c = cams.cameraById(id);
  return c ? c->state.value_or(QStringLiteral("(none)")) : QStringLiteral("(not listed)");
}

// Stops the camera from its card, as the operator does; false when the card
// does not offer it or the stop does not end.
bool stopFromCard(CamerasScreen* screen, qint64 id, const QString& name) {
  CameraCard* card = screen->card(id);
  if (!card || card->toggleButton()->text() != QLatin1String("Stop") || !card->toggleButton()->isEnabled())
    return false;
  QTest::mouseClick(card->toggleButton(), Qt::LeftButton);
  BaseDialog* d = nullptr;
  if (!waitFor([&] {
        for (QWidget* w : openDialogs())
          if (auto* b = qobject_cast<BaseDialog*>(w); b && b->isVisible() && b->title() == "Stop Camera") d = b;
        return d != nullptr;
      }, 5000))
    return false;
  for (auto* b : d->findChildren<QPushButton*>())
    if (b->text() == QLatin1String("Stop")) QTest::mouseClick(b, Qt::LeftButton);
  return waitFor([&] { return toastShown("Camera \"" + name + "\" stopped"); }, 15000);
}

void drag(QWidget* w, QPointF from, QPointF to) {
  QTest::mousePress(w, Qt::LeftButton, {}, from.toPoint());
  for (int i = 1; i <= 8; ++i) QTest::mouseMove(w, (from + (to - from) * i / 8.0).toPoint(), 5);
  QTest::mouseRelease(w, Qt::LeftButton, {}, to.toPoint());
}

}  // namespace

class CameraLiveWTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  RtspSource rtsp_;
  ServerProcess server_;
  std::unique_ptr<TestApp> app_;
  QWidget window_;
  QVBoxLayout* host_ = nullptr;
  QWidget* page_ = nullptr;
  qint64 cameraId_ = 0;

  void show(QWidget* page) {
    if (page_) page_->deleteLater();
    page_ = page;
    host_->addWidget(page);
    page->show();
  }

  // The cameras page, shown anew when another page is up; null when it
  // shows no list.
  CamerasScreen* camerasPage() {
    auto* screen = qobject_cast<CamerasScreen*>(page_);
    if (!screen) {
      screen = new CamerasScreen(app_->ctx());
      show(screen);
    }
    return waitFor([&] { return screen->view() == "grid" || screen->view() == "empty"; }) ? screen : nullptr;
  }

  // A camera on the side road added through the camera list; its id once
  // its card shows, 0 when it does not.
  qint64 addCamera(CamerasScreen* screen, const QString& name, const QString& url) {
    std::optional<Result<std::optional<Camera>>> created;
    cameraListProvider(app_->ctx())
        .createCamera({name, "Side road", url, {{0.25, 0.5}, {0.75, 0.5}}, std::nullopt}, screen,
                      [&](Result<std::optional<Camera>> r) { created = r; });
    if (!waitFor([&] { return created.has_value(); }, 10000) || !created->ok() || !created->value()) return 0;
    const qint64 id = created->value()->cameraId;
    return waitFor([&] { return screen->card(id) != nullptr; }) ? id : 0;
  }

  bool deleteCamera(CamerasScreen* screen, qint64 id) {
    std::optional<Result<korvane::app::Done>> deleted;
    cameraListProvider(app_->ctx()).deleteCamera(id, screen, [&](Result<korvane::app::Done> r) { deleted = r; });
    return waitFor([&] { return deleted.has_value(); }, 10000) && deleted->ok();
  }

 private slots:
  void initTestCase() {
    // The clip as H.264 in MP4 (what the RTSP script serves), looped so the
    // car crosses every 8 s for half a minute.
    const QString clip = QStringLiteral(KORVANE_FIXTURE_DIR) + "/clips/vehicle_down_stream.mkv";
    QVERIFY2(QFile::exists(clip), qPrintable(clip));
    const QString mp4 = dir_.path() + "/gate.mp4";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-stream_loop", "3", "-i", clip, "-an", "-c:v",
                            "libx264", "-preset", "ultrafast", "-crf", "12", "-pix_fmt", "yuv420p", "-bf", "0", "-g",
                            "25", mp4});
    QVERIFY(ffmpeg.waitForFinished(120000));
    QCOMPARE(ffmpeg.exitCode(), 0);

    QVERIFY(rtsp_.start({"--path", "/gate", "--user", "cam", "--password", "pa55word", "--file", mp4}));

    server_.setEnvironmentValue("ENCRYPTED_MODELS_DIR", QStringLiteral(KORVANE_FIXTURE_DIR) + "/models");
    QVERIFY(server_.start());
    // Cameras belong to the first user account.
    SignedInClient user;
    QVERIFY(user.signInService(server_));
    QVERIFY(user.signInUser("op", "secret1", "op@example.org"));

    app_ = std::make_unique<TestApp>(server_);
    app_->ctx().start();
    app_->ctx().auth().ensureServiceSession();  // what the loading page does
    QVERIFY(waitFor([&] { return app_->tokens().read("license_token").has_value(); }, 15000));
    bool signedIn = false;
    app_->ctx().auth().userLogin("op", "secret1", {}, [&] { signedIn = true; });
    QVERIFY(waitFor([&] { return signedIn && app_->ctx().router().location() == "/dashboard"; }));
    app_->ctx().shared<ImageFiles>().setStorageRoot(server_.dataDir() + "/xdg/Korvane/captures");

    window_.resize(1440, 900);
    window_.setObjectName("window");
    window_.setAttribute(Qt::WA_StyledBackground);
    window_.setStyleSheet(QStringLiteral("#window { background: %1; }").arg(AppTheme::css(AppTheme::appBarBackground)));
    host_ = new QVBoxLayout(&window_);
    host_->setContentsMargins(0, 0, 0, 0);
    QVERIFY(showActive(window_));
  }

  void addThroughTheDialog() {
    auto* screen = new CamerasScreen(app_->ctx());
    show(screen);
    QVERIFY(waitFor([&] { return screen->view() == "empty"; }));
    QVERIFY(!saveScreenshot(&window_, "cameras_empty").isEmpty());
    QTest::mouseClick(screen->emptyAddButton(), Qt::LeftButton);
    BaseDialog* d = visibleDialog("addCameraDialog");
    QVERIFY(d);
    auto* form = d->findChild<CameraForm*>();
    QTest::keyClicks(form->_nameController(), "Gate North");
    QTest::keyClicks(form->_locationController(), "Main entrance");
    QTest::keyClicks(form->_rtspUrlController(),
                     QStringLiteral("rtsp://cam:pa55word@127.0.0.1:%1/gate").arg(rtsp_.port()));
    VERIFY_NO_FAULTS(chooseByClick(form->directionBox(), "In", "direction"));
    // The fixture's car crosses y = 0.5 between x = 0.41 and 0.59: a line across the road.
    MonitoringLineEditor* ed = form->editor();
    spin(200);
    const QRectF c = ed->canvasRect();
    drag(ed, {c.width() * 0.25, c.height() * 0.5}, {c.width() * 0.1, c.height() * 0.52});
    drag(ed, {c.width() * 0.75, c.height() * 0.5}, {c.width() * 0.9, c.height() * 0.48});
    QVERIFY(std::abs(form->_point1().x - 0.1) < 0.01);
    QVERIFY(std::abs(form->_point2().x - 0.9) < 0.01);
    // The editor at the bottom of the form, in view for the picture.
    for (auto* area : d->findChildren<QScrollArea*>())
      area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    spin(300);
    QVERIFY(!saveScreenshot(d, "cameras_add_dialog").isEmpty());
    press(d, "Add Camera");
    QVERIFY(waitFor([&] { return toastShown("Camera \"Gate North\" created successfully"); }, 10000));
    QVERIFY(waitFor([&] { return screen->view() == "grid" && screen->cards().size() == 1; }));
    cameraId_ = screen->cards().first()->camera().cameraId;
    const Camera cam = screen->cards().first()->camera();
    QCOMPARE(cam.monitoringLine.size(), 2);
    QCOMPARE(cam.entranceDirection, std::optional<QString>("in"));
    QCOMPARE(screen->cards().first()->infoTexts()[1], QString("rtsp://***:***@127.0.0...."));
  }

  void startComesLiveWithASnapshot() {
    auto* screen = static_cast<CamerasScreen*>(page_);
    QTest::mouseClick(screen->card(cameraId_)->toggleButton(), Qt::LeftButton);
    press(visibleDialog("confirmDialog"), "Start");
    QVERIFY(waitFor([&] { return toastShown("Camera \"Gate North\" started"); }, 15000));
    // Live once the capture delivers frames.
    auto& cams = cameraListProvider(app_->ctx());
    QVERIFY(waitFor([&] {
      if (!cams.isLoading() && !(cams.cameraById(cameraId_) && cams.cameraById(cameraId_)->isLive)) cams.refresh();
      return cams.cameraById(cameraId_) && cams.cameraById(cameraId_)->isLive;
    }, 30000));
    QVERIFY(waitFor([&] { return screen->card(cameraId_) && screen->card(cameraId_)->camera().isLive; }));
    auto* snapshot = qobject_cast<CameraSnapshot*>(screen->card(cameraId_)->preview());
    QVERIFY(snapshot);
    // The server writes its first snapshot after a few seconds: refresh until shown.
    QVERIFY(waitFor([&] {
      if (!snapshot->isLoading() && snapshot->display() != "picture") snapshot->_refresh();
      return snapshot->display() == "picture";
    }, 30000));
    QVERIFY(!snapshot->isBase64());
    const QString root = QFileInfo(server_.dataDir() + "/xdg/Korvane/captures").canonicalFilePath();
    QVERIFY2(QFileInfo(*snapshot->snapshot()).canonicalFilePath().startsWith(root + "/"),
             qPrintable(*snapshot->snapshot()));
    QVERIFY(snapshot->showsLiveBadge());
    spin(300);
    QVERIFY(!saveScreenshot(&window_, "cameras_grid_snapshot").isEmpty());

    // Details show the masked address only.
    QTest::mouseClick(screen->card(cameraId_)->detailsButton(), Qt::LeftButton);
    CameraDetailsDialog* details = nullptr;
    QVERIFY(waitFor([&] {
      for (QWidget* w : openDialogs())
        if (auto* dd = qobject_cast<CameraDetailsDialog*>(w); dd && dd->isVisible()) details = dd;
      return details != nullptr;
    }));
    QCOMPARE(details->rows()[4].second, QStringLiteral("rtsp://***:***@127.0.0.1:%1/gate").arg(rtsp_.port()));
    spin(1500);  // its snapshot loads
    QVERIFY(!saveScreenshot(details->findChild<QWidget*>("detailsPanel"), "cameras_details").isEmpty());
    details->reject();
  }

  void streamShowsFramesAndAPlate() {
    auto* cams = static_cast<CamerasScreen*>(page_);
    QTest::mouseClick(cams->card(cameraId_)->streamButton(), Qt::LeftButton);
    QCOMPARE(app_->ctx().router().location(), QStringLiteral("/camera/%1/stream").arg(cameraId_));
    auto* screen = new CameraStreamScreen(app_->ctx(), cameraId_);
    show(screen);
    QCOMPARE(screen->title(), QString("Gate North"));
    QCOMPARE(screen->locationText(), QString("Main entrance"));
    QVERIFY(waitFor([&] { return screen->view() == "live" && screen->video()->framesShown() >= 10; }, 20000));
    QVERIFY(screen->sideBySide());
    QVERIFY(!screen->video()->showsError());
    QCOMPARE(screen->video()->picture().size(), QSize(1280, 720));
    // A passage: the fixture's car crosses every 8 s.
    const bool plate = waitFor([&] { return screen->listedPlates().contains(kPlate); }, 45000);
    spin(200);
    QVERIFY(!saveScreenshot(&window_, "camera_stream_live").isEmpty());
    QVERIFY2(plate, "no plate reading arrived on /ws/detections");
    QCOMPARE(screen->countBadge().toInt(), screen->listedPlates().size());

    // The page is whole in the smallest window the application allows.
    const QSize ordinary = window_.size();
    window_.resize(MainWindow::kMinimumSize);
    spin(300);
    const QStringList faults = clippingFaults(&window_);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    QVERIFY(!saveScreenshot(&window_, "size_camera_stream_live").isEmpty());
    window_.resize(ordinary);
    spin(200);

    QTest::mouseClick(screen->copyButton(0), Qt::LeftButton);
    QVERIFY(toastShown("Copied \"AB12CD34\" to clipboard"));
    QTest::mouseClick(screen->clearButton(), Qt::LeftButton);
    press(visibleDialog("confirmDialog"), "Clear All");
    QVERIFY(waitFor([&] { return screen->panelState() == "empty"; }));
    QVERIFY(toastShown("All detections cleared"));
  }

  // The camera stopped under its open live view: the header leaves "LIVE
  // STREAM" within seconds; started again, frames return and it reads live.
  void stoppedCameraReadsNotStreaming() {
    auto* screen = qobject_cast<CameraStreamScreen*>(page_);
    QVERIFY(screen);
    QVERIFY(waitFor([&] { return screen->view() == "live"; }));
    QCOMPARE(screen->streamStatus(), QString("LIVE STREAM"));
    auto& cams = cameraListProvider(app_->ctx());
    std::optional<Result<korvane::app::Done>> stopped;
    cams.stopCamera(cameraId_, screen, [&](Result<korvane::app::Done> r) { stopped = r; });
    QVERIFY(waitFor([&] { return stopped.has_value(); }, 15000));
    QVERIFY(stopped->ok());
    QVERIFY(waitFor([&] { return screen->view() == "stalled"; }, 15000));
    QCOMPARE(screen->streamStatus(), QString("NOT STREAMING"));
    QVERIFY(screen->video()->isStalled());
    // What the server says of the camera, not a wait for frames.
    QVERIFY2(waitFor([&] { return screen->video()->stalledTitle() == "Camera stopped"; }, 10000),
             qPrintable(screen->video()->stalledTitle()));
    QVERIFY(screen->video()->stalledText().contains("was stopped"));
    QVERIFY(!screen->video()->stalledText().contains("few seconds"));
    spin(300);
    QVERIFY(!saveScreenshot(&window_, "camera_stream_after_stop").isEmpty());

    std::optional<Result<korvane::app::Done>> started;
    cams.startCamera(cameraId_, screen, [&](Result<korvane::app::Done> r) { started = r; });
    QVERIFY(waitFor([&] { return started.has_value(); }, 15000));
    QVERIFY(started->ok());
    QVERIFY(waitFor([&] { return screen->view() == "live"; }, 30000));
    QCOMPARE(screen->streamStatus(), QString("LIVE STREAM"));
    QVERIFY(!screen->video()->isStalled());
  }

  // A camera whose source refuses or turns it away: the start is accepted,
  // the card reads "Starting..." and then what the server found, and no
  // toast claims it started.
  void failingSourceReadsFailed_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::newRow("connection refused") << "Refused Source" << "rtsp://127.0.0.1:9/none";
    QTest::newRow("wrong password") << "Wrong Password"
                                    << QStringLiteral("rtsp://cam:wrong@127.0.0.1:%1/gate").arg(rtsp_.port());
  }

  void failingSourceReadsFailed() {
    QFETCH(QString, name);
    QFETCH(QString, url);
    CamerasScreen* screen = camerasPage();
    QVERIFY(screen);
    const qint64 id = addCamera(screen, name, url);
    QVERIFY(id);
    QTest::mouseClick(screen->card(id)->toggleButton(), Qt::LeftButton);
    press(visibleDialog("confirmDialog"), "Start");
    QVERIFY(waitFor([&] { return screen->card(id) && screen->card(id)->liveText() == "Starting..."; }));
    // The server tells that the source failed, not why: the toast names
    // everything to check.
    const QString failed = "Camera \"" + name + "\" failed to start: the server reports it as ERROR. " +
                           "Check its RTSP URL, user name and password, and that the camera is reachable from the "
                           "server.";
    QVERIFY(waitFor([&] { return toastShown(failed); }, 20000));
    QVERIFY(!saveScreenshot(&window_, "cameras_start_failure_toast").isEmpty());
    QVERIFY(waitFor([&] { return screen->card(id) && screen->card(id)->liveText() == "Offline"; }));
    QVERIFY(!toastShown("Camera \"" + name + "\" started"));
    // Failing, it is still held on and retried: the card offers to stop it.
    QCOMPARE(screen->card(id)->statusBadgeText(), QString("ERROR"));
    QCOMPARE(screen->card(id)->toggleButton()->text(), QString("Stop"));
    QCOMPARE(serverState(app_->ctx(), id), QString("activated"));
    spin(400);
    QVERIFY(!saveScreenshot(&window_, "cameras_source_failed").isEmpty());
    QVERIFY2(stopFromCard(screen, id, name), "the failing camera could not be stopped from its card");
    QCOMPARE(serverState(app_->ctx(), id), QString("deactivated"));
    QVERIFY(waitFor([&] { return screen->card(id) && screen->card(id)->toggleButton()->text() == "Start"; }));
    QVERIFY(deleteCamera(screen, id));
  }

  // A source that takes the connection and sends nothing: the server holds
  // the camera on and keeps trying it. The card offers "Stop" as soon as the
  // start is accepted, and the stop reaches the server.
  void silentSourceCanBeStopped() {
    QTcpServer silent;
    QList<QTcpSocket*> held;  // kept open, never answered
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    connect(&silent, &QTcpServer::newConnection, &silent, [&] {
      while (QTcpSocket* s = silent.nextPendingConnection()) held << s;
    });
    CamerasScreen* screen = camerasPage();
    QVERIFY(screen);
    const qint64 id =
        addCamera(screen, "Silent Source", QStringLiteral("rtsp://127.0.0.1:%1/silent").arg(silent.serverPort()));
    QVERIFY(id);
    QTest::mouseClick(screen->card(id)->toggleButton(), Qt::LeftButton);
    press(visibleDialog("confirmDialog"), "Start");
    // Offered as soon as the server has taken the start, while its outcome
    // is still awaited (that wait lasts up to 15 s; about half a second
    // passes here before the server answers the start).
    QVERIFY(waitFor([&] { return screen->card(id) && !screen->card(id)->isBusy(); }, 15000));
    QVERIFY2(screen->startingCameras().contains(id), "the start's outcome came first");
    QCOMPARE(screen->card(id)->toggleButton()->text(), QString("Stop"));
    QVERIFY(screen->card(id)->toggleButton()->isEnabled());
    QCOMPARE(screen->card(id)->liveText(), QString("Starting..."));
    QVERIFY(!screen->card(id)->streamButton()->isEnabled());
    QVERIFY(waitFor([&] { return !held.isEmpty(); }, 10000));  // the server reached the source
    spin(400);
    QVERIFY(!saveScreenshot(&window_, "cameras_silent_source_card").isEmpty());
    QCOMPARE(serverState(app_->ctx(), id), QString("activated"));

    QVERIFY2(stopFromCard(screen, id, "Silent Source"), "the silent camera could not be stopped from its card");
    QCOMPARE(serverState(app_->ctx(), id), QString("deactivated"));
    QVERIFY(waitFor([&] {
      CameraCard* card = screen->card(id);
      return card && card->toggleButton()->text() == "Start" && card->liveText() == "Offline";
    }));
    // The start's wait ended with the stop: no word of its outcome.
    spin(1500);
    for (const QString& outcome : {QString("started"), QString("started but is not streaming yet")})
      QVERIFY(!toastShown("Camera \"Silent Source\" " + outcome));
    spin(200);
    QVERIFY(!saveScreenshot(&window_, "cameras_silent_source_stopped").isEmpty());
    QVERIFY(deleteCamera(screen, id));
  }

  void stopAndDelete() {
    auto* screen = new CamerasScreen(app_->ctx());
    show(screen);
    QVERIFY(waitFor([&] { return screen->view() == "grid" && screen->card(cameraId_); }));
    // The stream page is gone: its socket went with it.
    QVERIFY(waitFor([&] { return !app_->ctx().shared<StreamHolders>().hasCameraStream(cameraId_); }));
    QTest::mouseClick(screen->card(cameraId_)->toggleButton(), Qt::LeftButton);
    press(visibleDialog("confirmDialog"), "Stop");
    QVERIFY(waitFor([&] { return toastShown("Camera \"Gate North\" stopped"); }, 15000));
    QVERIFY(waitFor([&] { return screen->card(cameraId_) && screen->card(cameraId_)->liveText() == "Offline"; }));
    QTest::mouseClick(screen->card(cameraId_)->deleteButton(), Qt::LeftButton);
    press(visibleDialog("confirmDialog"), "Delete");
    QVERIFY(waitFor([&] { return toastShown("Camera \"Gate North\" deleted"); }, 10000));
    QVERIFY(waitFor([&] { return screen->view() == "empty"; }));
  }

  void cleanupTestCase() {
    if (page_) delete page_;
    app_.reset();
    server_.stop();
    rtsp_.stop();
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  CameraLiveWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "camera_live_wtest.moc"
