// The whole road through the operator application, in a real window as a
// person drives it: the real server with the generated test models, an RTSP
// source on loopback serving the fixture clip in which one car crosses the
// line, and the application window from its loading page to logout.
//
// Each step saves a picture e2e_NN_<what>.png (the artefact folder, or
// KORVANE_SCREENSHOT_DIR; scripts/screenshots.sh runs this for a person).
// Any error toast, any console line of a failure and any error in the
// server's log fails the step it appears in.
//
// Before the last step the server restarts and the person signs in again.
//
// The car waits 12 s before it moves (20 s with fewer than 4 cores), time
// for the window to open the live view first; about 40 s in all.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "core/image_path.h"
#include "features/analytics/analytics_screen.h"
#include "features/analytics/export_dialog.h"
#include "features/analytics/log_table.h"
#include "features/auth/register_login_screen.h"
#include "features/cameras/camera_dialogs.h"
#include "features/cameras/camera_list_state.h"
#include "features/cameras/camera_snapshot.h"
#include "features/cameras/camera_stream_screen.h"
#include "features/cameras/cameras_screen.h"
#include "features/cameras/monitoring_line_editor.h"
#include "features/dashboard/dashboard_layout.h"
#include "features/dwell/dwell_dialogs.h"
#include "features/dwell/dwell_screen.h"
#include "features/dwell/dwell_tabs.h"
#include "features/notifications/notification_state.h"
#include "features/notifications/notifications_screen.h"
#include "features/settings/setting_screen.h"
#include "features/watchlist/watchlist_actions.h"
#include "features/watchlist/watchlist_dialogs.h"
#include "features/watchlist/watchlist_state.h"
#include "support/downloads_home.h"
#include "support/drop_down.h"
#include "support/rtsp_source.h"
#include "support/screen_walk.h"
#include "support/screenshot.h"
#include "support/server_process.h"
#include "support/test_app.h"
#include "support/totp.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"
#include "ui/loading_page.h"
#include "ui/main_window.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

const QString kPlate = QStringLiteral("AB12CD34");  // drawn on the fixture clip's car
const QString kCamera = QStringLiteral("Gate North");
const QString kUser = QStringLiteral("operator1");

// HOME and the configuration folder of this run: the Downloads folder of the
// exports lies under it (created on demand by the application).
QTemporaryDir& home() {
  static QTemporaryDir dir;
  return dir;
}
QString downloads() { return home().path() + "/Downloads"; }

// Console lines of the whole run, and the handler that was there before.
QStringList& consoleLines() {
  static QStringList lines;
  return lines;
}
QtMessageHandler previousHandler = nullptr;

void recordConsole(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const char* kind = type == QtWarningMsg ? "W " : type == QtCriticalMsg || type == QtFatalMsg ? "E " : "  ";
  consoleLines() << QString::fromLatin1(kind) + message;
  if (previousHandler) previousHandler(type, context, message);
}

// A console line that reports a failure: a warning or worse from Qt or the
// application, or a diagnostic opened by a cross mark or a warning sign.
bool failureLine(const QString& line) {
  const QString text = line.mid(2);
  // Qt's own notes under Xvfb that say nothing about the application.
  static const QStringList harmless = {QStringLiteral("This plugin does not support propagateSizeHints()")};
  for (const auto& h : harmless)
    if (text.contains(h)) return false;
  return line.startsWith(QLatin1String("W ")) || line.startsWith(QLatin1String("E ")) ||
         text.startsWith(QStringLiteral("\u274C")) || text.startsWith(QStringLiteral("\u26A0"));
}

bool run(const QString& program, const QStringList& args, QString* output = nullptr, int timeoutMs = 120000) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  const bool ok = p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (output) *output = QString::fromUtf8(p.readAll());
  return ok;
}

// The fixture clip with the car held still at its start for `hold` seconds
// (time to open the live view before it moves) and the empty road kept for
// two minutes after it, so the source does not replay the passage at once.
// Stills are encoded once and joined without re-encoding.
bool makeGateClip(const QString& dir, int hold, QString* why) {
  const QString clip = QStringLiteral(KORVANE_FIXTURE_DIR) + "/clips/vehicle_down_stream.mkv";
  if (!QFile::exists(clip)) {
    *why = "fixture clip missing: " + clip;
    return false;
  }
  const QStringList enc = {"-an", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "12", "-pix_fmt", "yuv420p",
                           "-bf", "0", "-g", "25", "-r", "25", "-f", "mpegts"};
  const QStringList base = {"-nostdin", "-loglevel", "error", "-y"};
  QString out;
  if (!run("ffmpeg", base + QStringList{"-i", clip} + enc + QStringList{dir + "/clip.ts"}, &out) ||
      !run("ffmpeg",
           base + QStringList{"-i", clip, "-vf", "trim=end_frame=1,tpad=stop_duration=0.96:stop_mode=clone"} + enc +
               QStringList{dir + "/start.ts"},
           &out) ||
      !run("ffmpeg",
           base + QStringList{"-sseof", "-0.2", "-i", clip, "-vf",
                              "reverse,trim=end_frame=1,tpad=stop_duration=9.96:stop_mode=clone"} +
               enc + QStringList{dir + "/end.ts"},
           &out)) {
    *why = "ffmpeg: " + out;
    return false;
  }
  QFile list(dir + "/list.txt");
  if (!list.open(QIODevice::WriteOnly)) return false;
  for (int i = 0; i < hold; ++i) list.write("file 'start.ts'\n");
  list.write("file 'clip.ts'\n");
  for (int i = 0; i < 12; ++i) list.write("file 'end.ts'\n");
  list.close();
  if (!run("ffmpeg", base + QStringList{"-f", "concat", "-safe", "0", "-i", dir + "/list.txt", "-c", "copy",
                                        dir + "/gate.mp4"},
           &out)) {
    *why = "ffmpeg concat: " + out;
    return false;
  }
  return true;
}

template <class T>
T* visibleTopLevel(const QString& objectName = {}, int timeoutMs = 5000) {
  T* found = nullptr;
  waitFor(
      [&] {
        for (QWidget* w : openDialogs())
          if (auto* d = qobject_cast<T*>(w); d && d->isVisible() && (objectName.isEmpty() || d->objectName() == objectName))
            found = d;
        return found != nullptr;
      },
      timeoutMs);
  return found;
}

QPushButton* buttonNamed(QWidget* root, const QString& text) {
  for (auto* b : root->findChildren<QPushButton*>())
    if (b->text() == text && b->isVisible()) return b;
  return nullptr;
}

void drag(QWidget* w, QPointF from, QPointF to) {
  QTest::mousePress(w, Qt::LeftButton, {}, from.toPoint());
  for (int i = 1; i <= 8; ++i) QTest::mouseMove(w, (from + (to - from) * i / 8.0).toPoint(), 5);
  QTest::mouseRelease(w, Qt::LeftButton, {}, to.toPoint());
}

bool toastShown(const QString& prefix) {
  for (auto* t : AppNotification::desktopToasts())
    if (t->message().startsWith(prefix)) return true;
  return false;
}

QString pdfText(const QString& path) {
  QProcess p;
  p.start("pdftotext", {"-layout", path, "-"});
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

class WholeRoadWTest : public QObject {
  Q_OBJECT

  QTemporaryDir work_;
  RtspSource rtsp_;
  ServerProcess server_;
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<MainWindow> window_;
  QTimer toastWatch_;
  QList<QPointer<DesktopNotificationCard>> seenToasts_;
  QStringList errorToasts_;
  qsizetype consoleSeen_ = 0;
  qsizetype serverSeen_ = 0;
  bool broken_ = false;  // an earlier step failed: the later ones cannot run
  QStringList expectedConsole_;  // failure lines the current step causes on purpose
  int shot_ = 0;
  qint64 cameraId_ = 0;
  qint64 startedAt_ = 0;
  QElapsedTimer clock_;

  void shoot(QWidget* w, const QString& what) {
    spin(250);  // animations settle
    const QString name = QStringLiteral("e2e_%1_%2").arg(++shot_, 2, 10, QChar('0')).arg(what);
    QVERIFY2(!saveScreenshot(w, name).isEmpty(), qPrintable(name));
  }

  DashboardLayout* dashboard() const { return qobject_cast<DashboardLayout*>(window_->currentPage()); }

  void goTo(DashboardSection section) {
    DashboardLayout* d = dashboard();
    QVERIFY(d);
    QTest::mouseClick(d->sidePanel()->item(section), Qt::LeftButton);
    QVERIFY(waitFor([&] { return d->section() == section; }));
  }

  void watchToasts() {
    for (auto* t : AppNotification::desktopToasts()) {
      bool seen = false;
      for (const auto& p : seenToasts_) seen = seen || p == t;
      if (seen) continue;
      seenToasts_ << t;
      if (t->type() == NotificationType::error) errorToasts_ << t->message();
    }
  }

 private slots:
  void initTestCase() {
    clock_.start();
    // Pictures of an earlier run would mix with this one's.
    for (const QString& f : QDir(artefactDir()).entryList({"e2e_*.png"}, QDir::Files))
      QFile::remove(artefactDir() + '/' + f);
    QString why;
    QVERIFY2(makeGateClip(work_.path(), QThread::idealThreadCount() < 4 ? 20 : 12, &why), qPrintable(why));

    QVERIFY(rtsp_.start({"--path", "/gate", "--file", work_.path() + "/gate.mp4"}));

    server_.setEnvironmentValue("ENCRYPTED_MODELS_DIR", QStringLiteral(KORVANE_FIXTURE_DIR) + "/models");
    QVERIFY2(server_.start(), qPrintable(server_.log()));

    app_ = std::make_unique<TestApp>(server_);
    app_->ctx().shared<ImageFiles>().setStorageRoot(server_.dataDir() + "/xdg/Korvane/captures");
    window_ = std::make_unique<MainWindow>(app_->ctx());
    window_->resize(1440, 900);

    previousHandler = qInstallMessageHandler(recordConsole);
    connect(&toastWatch_, &QTimer::timeout, this, &WholeRoadWTest::watchToasts);
    toastWatch_.start(40);
    qInfo().noquote() << "set-up took" << clock_.elapsed() << "ms";
  }

  void init() {
    if (broken_) QSKIP("an earlier step failed");
    errorToasts_.clear();
    expectedConsole_.clear();
    consoleSeen_ = consoleLines().size();
  }

  void cleanup() {
    watchToasts();
    QStringList failures;
    for (qsizetype i = consoleSeen_; i < consoleLines().size(); ++i)
      if (failureLine(consoleLines()[i]) &&
          std::none_of(expectedConsole_.begin(), expectedConsole_.end(),
                       [&](const QString& e) { return consoleLines()[i].contains(e); }))
        failures << consoleLines()[i];
    // The server's own failures count too.
    static const QRegularExpression serverFailure(QStringLiteral("^\\S+ \\[(ERROR|CRITICAL)\\] "));
    const QStringList serverLines = server_.log().split('\n');
    for (qsizetype i = serverSeen_; i < serverLines.size(); ++i)
      if (serverFailure.match(serverLines[i]).hasMatch()) failures << "server: " + serverLines[i];
    serverSeen_ = serverLines.size() - 1;
    if (QTest::currentTestFailed()) broken_ = true;
    qInfo().noquote() << QTest::currentTestFunction() << "done at" << clock_.elapsed() << "ms";
    if (!errorToasts_.isEmpty()) {
      broken_ = true;
      QFAIL(qPrintable("error toast: " + errorToasts_.join(" | ")));
    }
    if (!failures.isEmpty()) {
      broken_ = true;
      QFAIL(qPrintable("console: " + failures.join("\n")));
    }
  }

  // The loading page signs the application in; a new user registers with
  // an authenticator code and is signed in.
  void step1_signInWithTotp() {
    app_->ctx().start();
    QVERIFY(showActive(*window_));
    if (qobject_cast<LoadingPage*>(window_->currentPage())) shoot(window_.get(), "loading");
    QVERIFY(waitFor([&] { return window_->shownLocation() == "/auth"; }, 20000));
    auto* auth = qobject_cast<RegisterLoginScreen*>(window_->currentPage());
    QVERIFY(auth);
    QVERIFY(waitFor([&] { return !auth->showsProgressOnly(); }));
    QCOMPARE(auth->view(), AuthView::register_);
    QTest::keyClicks(auth->regUser()->edit(), kUser);
    QTest::keyClicks(auth->regEmail()->edit(), "operator1@example.org");
    QTest::keyClicks(auth->regPassword()->edit(), "gate-secret");
    QTest::keyClicks(auth->regConfirm()->edit(), "gate-secret");
    shoot(window_.get(), "register");
    QTest::mouseClick(auth->submitButton(AuthView::register_), Qt::LeftButton);
    QVERIFY(waitFor([&] { return auth->view() == AuthView::totpSetup; }, 15000));
    // The key as shown for typing into an authenticator by hand.
    auto* secret = qobject_cast<QPushButton*>(auth->secretChip());
    QVERIFY(secret);
    QVERIFY(waitFor([&] { return !secret->text().isEmpty() && auth->qrImage()->pixmap().width() > 0; }));
    spin(300);  // the view's cross-fade
    shoot(window_.get(), "totp_setup");
    QTest::keyClicks(auth->setupCode()->edit(), totpCode(secret->text().remove(' ')));
    QTest::mouseClick(auth->submitButton(AuthView::totpSetup), Qt::LeftButton);
    QVERIFY(waitFor([&] { return window_->shownLocation() == "/dashboard"; }, 15000));
    QVERIFY(dashboard());
    QCOMPARE(app_->ctx().preferences().read(pref_keys::kUsername).value_or(QString()), kUser);
    shoot(window_.get(), "dashboard");
  }

  // The plate goes on the watchlist (blacklist mode, the server's default)
  // before any camera sees it.
  void step2_watchlistThePlate() {
    goTo(DashboardSection::watchlist);
    auto* actions = dashboard()->findChild<WatchlistActions*>();
    QVERIFY(actions);
    QTest::mouseClick(actions->addPlateButton(), Qt::LeftButton);
    auto* d = visibleTopLevel<AddPlateDialog>();
    QVERIFY(d);
    QTest::keyClicks(d->plateField(), kPlate.toLower());
    QTest::keyClicks(d->labelField(), "Stolen");
    shoot(d, "watchlist_add_plate");
    QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
    auto& list = app_->ctx().shared<WatchlistNotifier>();
    QVERIFY(waitFor([&] {
      if (!list.value()) return false;
      for (const auto& e : list.value()->entries)
        if (e.plateNumber == kPlate) return true;
      return false;
    }, 10000));
    spin(500);
    shoot(window_.get(), "watchlist");
  }

  // The camera through the dialog, its line drawn across the road with the
  // mouse; started; its snapshot shows on its card.
  void step3_addAndStartTheCamera() {
    goTo(DashboardSection::cameras);
    auto* screen = dashboard()->findChild<CamerasScreen*>();
    auto* actions = dashboard()->findChild<CameraActions*>();
    QVERIFY(screen && actions);
    QCOMPARE(dashboard()->contentArea()->appBar()->bell()->unread(), 0);  // nothing unread before the car
    QVERIFY(waitFor([&] { return screen->view() == "empty"; }, 10000));
    QTest::mouseClick(actions->addButton(), Qt::LeftButton);
    BaseDialog* d = visibleTopLevel<BaseDialog>("addCameraDialog");
    QVERIFY(d);
    auto* form = d->findChild<CameraForm*>();
    QVERIFY(form);
    QTest::keyClicks(form->_nameController(), kCamera);
    QTest::keyClicks(form->_locationController(), "Main entrance");
    QTest::keyClicks(form->_rtspUrlController(), QStringLiteral("rtsp://127.0.0.1:%1/gate").arg(rtsp_.port()));
    VERIFY_NO_FAULTS(chooseByClick(form->directionBox(), "In", "direction"));
    // The car drives down through the middle of the picture. The line runs
    // from right to left, which makes that crossing an entry.
    MonitoringLineEditor* ed = form->editor();
    const QRectF c = ed->canvasRect();
    drag(ed, c.topLeft() + QPointF(c.width() * 0.25, c.height() * 0.5),
         c.topLeft() + QPointF(c.width() * 0.9, c.height() * 0.5));
    drag(ed, c.topLeft() + QPointF(c.width() * 0.75, c.height() * 0.5),
         c.topLeft() + QPointF(c.width() * 0.1, c.height() * 0.5));
    QVERIFY(std::abs(form->_point1().x - 0.9) < 0.01 && std::abs(form->_point2().x - 0.1) < 0.01);
    // The form scrolls in a window this high: show the line in the picture.
    if (auto* scroll = d->findChild<QScrollArea*>()) scroll->ensureWidgetVisible(ed, 0, 0);
    shoot(d, "camera_add_dialog");
    QPushButton* add = buttonNamed(d, "Add Camera");
    QVERIFY(add);
    QTest::mouseClick(add, Qt::LeftButton);
    QVERIFY(waitFor([&] { return screen->view() == "grid" && screen->cards().size() == 1; }, 10000));
    cameraId_ = screen->cards().first()->camera().cameraId;

    QTest::mouseClick(screen->cards().first()->toggleButton(), Qt::LeftButton);
    BaseDialog* confirm = visibleTopLevel<BaseDialog>("confirmDialog");
    QVERIFY(confirm);
    QPushButton* start = buttonNamed(confirm, "Start");
    QVERIFY(start);
    QTest::mouseClick(start, Qt::LeftButton);
    startedAt_ = clock_.elapsed();
    QVERIFY(waitFor([&] { return toastShown(QStringLiteral("Camera \"%1\" started").arg(kCamera)); }, 15000));
    // Live once its capture delivers frames: the app bar's refresh shows it.
    auto card = [&] { return screen->cards().value(0); };
    QVERIFY2(waitFor([&] {
               if (card() && card()->camera().isLive) return true;
               if (!cameraListProvider(app_->ctx()).isLoading()) QTest::mouseClick(actions->refreshButton(), Qt::LeftButton);
               spin(400);
               return false;
             }, 30000),
             "the camera did not come live");
    auto* snapshot = qobject_cast<CameraSnapshot*>(card()->preview());
    QVERIFY(snapshot);
    QVERIFY2(waitFor([&] {
               if (snapshot->display() == "picture") return true;
               if (!snapshot->isLoading()) QTest::mouseClick(snapshot->refreshButton(), Qt::LeftButton);
               spin(400);
               return false;
             }, 20000),
             "no snapshot");
    QVERIFY(snapshot->showsLiveBadge());
    shoot(window_.get(), "camera_live_snapshot");
  }

  // The live view: frames arrive, then the car's plate among the live readings.
  void step4_liveView() {
    auto* screen = dashboard()->findChild<CamerasScreen*>();
    QVERIFY(screen && screen->cards().size() == 1);
    QTest::mouseClick(screen->cards().first()->streamButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return window_->shownLocation() == QStringLiteral("/camera/%1/stream").arg(cameraId_); }));
    auto* stream = qobject_cast<CameraStreamScreen*>(window_->currentPage());
    QVERIFY(stream);
    QVERIFY(waitFor([&] { return stream->view() == "live" && stream->video()->framesShown() >= 10; }, 20000));
    QCOMPARE(stream->title(), kCamera);
    QVERIFY(!stream->video()->showsError());
    const qint64 liveAt = clock_.elapsed() - startedAt_;
    qInfo().noquote() << "live view showing frames" << liveAt << "ms after the start";
    QVERIFY2(stream->listedPlates().isEmpty(), "the car passed before the live view was open");
    shoot(window_.get(), "live_view");
    QVERIFY2(waitFor([&] { return stream->listedPlates().contains(kPlate); }, 45000),
             "no plate reading arrived in the live view");
    spin(300);
    shoot(window_.get(), "live_view_plate");
    auto* back = stream->findChild<QPushButton*>("backButton");
    QVERIFY(back);
    QTest::mouseClick(back, Qt::LeftButton);
    QVERIFY(waitFor([&] { return window_->shownLocation() == "/dashboard" && dashboard(); }));
  }

  // The watchlist hit arrives live: the bell counts it, the panel lists it,
  // marking it read clears the count.
  void step5_notification() {
    UnifiedAppBar* bar = dashboard()->contentArea()->appBar();
    QVERIFY(bar);
    QVERIFY2(waitFor([&] { return bar->bell()->unread() >= 1; }, 60000), "no notification arrived");
    shoot(window_.get(), "bell");
    QTest::mouseClick(bar->bell(), Qt::LeftButton);
    auto* panel = window_->findChild<notifications::NotificationsPanel*>();
    QVERIFY(panel);
    QVERIFY(waitFor([&] { return panel->isOpenFully() && panel->view()->shownState() == "list"; }, 10000));
    notifications::NotificationCard* hit = nullptr;
    for (auto* c : panel->view()->cards())
      if (c->notification().message.contains(kPlate)) hit = c;
    QVERIFY(hit);
    shoot(window_.get(), "notification_panel");
    QVERIFY(hit->markReadButton());
    QTest::mouseClick(hit->markReadButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return bar->bell()->unread() == 0; }, 10000));
    shoot(window_.get(), "notification_read");
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return !window_->findChild<notifications::NotificationsPanel*>(); }));
  }

  // The passage in the detection log with its thumbnail and details;
  // both exports land in Downloads and read back.
  void step6_detectionLog() {
    goTo(DashboardSection::analytics);
    auto* screen = dashboard()->findChild<AnalyticsScreen*>();
    QVERIFY(screen);
    QVERIFY(waitFor([&] {
      for (const auto& e : screen->table()->page().logs)
        if (e.plateNumber == kPlate) return true;
      return false;
    }, 15000));
    QVERIFY(waitFor([&] {
      for (auto* t : screen->table()->findChildren<ImageThumb*>())
        if (t->hasImage()) return true;
      return false;
    }));
    shoot(window_.get(), "detection_log");

    QWidget* row = screen->table()->rows().value(0);
    QVERIFY(row);
    QTest::mouseClick(row, Qt::LeftButton);
    auto* details = visibleTopLevel<LogDetailsDialog>();
    QVERIFY(details);
    QCOMPARE(details->entry().plateNumber, kPlate);
    spin(500);
    shoot(details, "detection_details");
    QTest::mouseClick(details->closeBox(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return !details || !details->isVisible(); }));

    auto exported = [](const QString& suffix) {
      return QDir(downloads()).entryList({"korvane_logs_*." + suffix}, QDir::Files);
    };
    for (const QString& format : {QStringLiteral("pdf"), QStringLiteral("csv")}) {
      QTest::mouseClick(screen->exportButton(), Qt::LeftButton);
      auto* dialog = visibleTopLevel<ExportDialog>();
      QVERIFY(dialog);
      dialog->setFormat(format);
      shoot(dialog, "export_dialog_" + format);
      QPushButton* go = buttonNamed(dialog, "Export");
      QVERIFY(go);
      QTest::mouseClick(go, Qt::LeftButton);
      QVERIFY2(waitFor([&] { return exported(format).size() == 1 && !screen->exporting(); }, 60000),
               qPrintable(format));
    }
    QVERIFY(toastShown("Export completed!"));
    shoot(window_.get(), "detection_log_exported");
    const QString text = pdfText(downloads() + '/' + exported("pdf").first());
    QVERIFY2(text.contains(kPlate) && text.contains(kCamera), qPrintable(text.left(600)));
    QFile csv(downloads() + '/' + exported("csv").first());
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    QVERIFY2(bytes.contains(kPlate.toUtf8()) && bytes.contains(kCamera.toUtf8()), bytes.left(400));
  }

  // The visit (or the car still present) in the dwell screen; exported.
  void step7_dwell() {
    ContentArea* content = dashboard()->contentArea();
    auto* seg = qobject_cast<AnalyticsSegmentedControl*>(content->appBar()->segmentedControl());
    QVERIFY(seg);
    QTest::mouseClick(seg->segment(1), Qt::LeftButton);
    auto* screen = dashboard()->findChild<DwellScreen*>();
    QVERIFY(screen);
    QVERIFY(waitFor([&] { return screen->isVisible(); }));
    // The car drove in and has not left: a visit still open, and present now.
    QVERIFY(waitFor([&] { return screen->visitsTab()->table()->rowCount() == 1; }, 15000));
    shoot(window_.get(), "dwell_visits");
    screen->selectTab(DwellScreen::Tab::active);
    QVERIFY(waitFor([&] { return screen->activeTab()->table()->rowCount() == 1; }, 15000));
    shoot(window_.get(), "dwell_active");
    screen->selectTab(DwellScreen::Tab::visits);
    QTest::mouseClick(screen->exportButton(), Qt::LeftButton);
    auto* dialog = visibleTopLevel<DwellExportDialog>();
    QVERIFY(dialog);
    dialog->setFormat("csv");
    shoot(dialog, "dwell_export_dialog");
    QPushButton* go = buttonNamed(dialog, "Export");
    QVERIFY(go);
    QTest::mouseClick(go, Qt::LeftButton);
    QVERIFY(waitFor([&] { return !QDir(downloads()).entryList({"korvane_dwell_*"}, QDir::Files).isEmpty(); }, 60000));
    const QString csv = downloads() + '/' + QDir(downloads()).entryList({"korvane_dwell_*"}, QDir::Files).first();
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY2(f.readAll().contains(kPlate.toUtf8()), qPrintable(csv));
    shoot(window_.get(), "dwell_exported");
  }

  // The server restarts mid-road (its tokens live in memory only): the
  // window goes to the sign-in page by itself, the person signs in again,
  // and the road goes on with the lists and the live channel renewed.
  void step8_serverRestart() {
    goTo(DashboardSection::watchlist);
    auto& notices = notifications::notificationProvider(app_->ctx());
    const int connections = notices.liveConnections();
    // What the restart itself prints: the notification socket meeting the
    // server's refusal of the old token.
    expectedConsole_ = {QStringLiteral("[WebSocket] Stream error: ")};
    QVERIFY2(server_.restart(), qPrintable(server_.log().right(2000)));
    QVERIFY(waitFor([&] { return window_->shownLocation() == "/auth"; }, 30000));
    auto* auth = qobject_cast<RegisterLoginScreen*>(window_->currentPage());
    QVERIFY(auth);
    QVERIFY(waitFor([&] { return !auth->showsProgressOnly(); }));
    spin(400);
    shoot(window_.get(), "restart_sign_in_again");
    if (auth->view() != AuthView::login) QTest::mouseClick(auth->signInToggle(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return auth->view() == AuthView::login; }));
    QTest::keyClicks(auth->loginUser()->edit(), kUser);
    QTest::keyClicks(auth->loginPassword()->edit(), "gate-secret");
    QTest::mouseClick(auth->submitButton(AuthView::login), Qt::LeftButton);
    QVERIFY(waitFor([&] { return window_->shownLocation() == "/dashboard" && dashboard(); }, 15000));
    QCOMPARE(app_->ctx().auth().refusedSessions(), 1);
    // The watchlist was read again on the new token, and the bell listens again.
    auto& list = app_->ctx().shared<WatchlistNotifier>();
    QVERIFY(waitFor([&] { return list.status() == StateHolderBase::Status::Data && !list.value()->entries.isEmpty(); }));
    QVERIFY(waitFor([&] { return notices.liveConnections() > connections; }, 15000));
    goTo(DashboardSection::watchlist);
    spin(500);
    shoot(window_.get(), "restart_signed_in_again");
  }

  // The profile names the user; logout returns to the sign-in view.
  void step9_settingsAndLogout() {
    goTo(DashboardSection::settings);
    auto* screen = dashboard()->findChild<SettingScreen*>();
    QVERIFY(screen);
    QVERIFY(waitFor([&] { return screen->profileName() == kUser; }, 10000));
    shoot(window_.get(), "settings");
    QTest::mouseClick(screen->logoutRow(), Qt::LeftButton);
    auto* confirm = visibleTopLevel<QDialog>("logoutDialog");
    QVERIFY(confirm);
    shoot(confirm, "logout_confirm");
    QPushButton* yes = buttonNamed(confirm, "Logout");
    QVERIFY(yes);
    QTest::mouseClick(yes, Qt::LeftButton);
    QVERIFY(waitFor([&] { return window_->shownLocation() == "/auth"; }, 10000));
    auto* auth = qobject_cast<RegisterLoginScreen*>(window_->currentPage());
    QVERIFY(auth);
    // Logout forgets the user too: the page offers registration with the
    // switch to "Sign In" beside it.
    QVERIFY(waitFor([&] { return !auth->showsProgressOnly(); }));
    QVERIFY(auth->modeToggleShown());
    QVERIFY(!app_->ctx().preferences().userToken());
    shoot(window_.get(), "signed_out");
  }

  void cleanupTestCase() {
    toastWatch_.stop();
    window_.reset();
    app_.reset();
    server_.stop();
    rtsp_.stop();
    qInstallMessageHandler(previousHandler);
    qInfo().noquote() << "whole run took" << clock_.elapsed() << "ms";
  }
};

int main(int argc, char** argv) {
  // A home of its own: the exports go to its Downloads folder.
  if (!useOwnHomeWithDownloads(home().path())) return 1;
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  AppTheme::apply(app);
  WholeRoadWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "whole_road_wtest.moc"
