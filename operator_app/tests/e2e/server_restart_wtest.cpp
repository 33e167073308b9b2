// The server restarts under the running application, in a real window: the
// real server (tokens in its memory only) with a live camera fed by an RTSP
// test pattern on loopback. Wherever the person is (a dashboard section,
// "/auth", a camera's live view), the restart leads to one new service
// sign-in and "/auth"; after signing in again the held lists show what
// changed while the application was away and live views stream again.
// Screenshots go to the artefact folder (restart_*.png).
#include <QAbstractItemView>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTest>

#include <memory>

#include "features/auth/register_login_screen.h"
#include "features/cameras/camera_list_state.h"
#include "features/cameras/camera_stream_screen.h"
#include "features/cameras/camera_stream_state.h"
#include "features/dashboard/dashboard_layout.h"
#include "features/notifications/notification_state.h"
#include "features/watchlist/alert_config_state.h"
#include "features/watchlist/watchlist_state.h"
#include "support/rtsp_source.h"
#include "support/screen_walk.h"
#include "support/screenshot.h"
#include "support/server_process.h"
#include "support/signed_in.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/main_window.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

const QString kUser = QStringLiteral("op");
const QString kPassword = QStringLiteral("secret1");

QJsonObject cameraBody(const QString& name, const QString& address) {
  return {{"name", name},
          {"location", "Yard"},
          {"rtsp_url", address},
          {"monitoring_line", QJsonArray{QJsonObject{{"x", 0.1}, {"y", 0.5}}, QJsonObject{{"x", 0.9}, {"y", 0.5}}}}};
}

// Every text a person can read under `root`: labels, buttons and the cells
// of item views.
QStringList shownTexts(QWidget* root) {
  QStringList out;
  for (auto* l : root->findChildren<QLabel*>())
    if (l->isVisible()) out << l->text();
  for (auto* b : root->findChildren<QAbstractButton*>())
    if (b->isVisible()) out << b->text();
  for (auto* v : root->findChildren<QAbstractItemView*>()) {
    if (!v->isVisible() || !v->model()) continue;
    const QAbstractItemModel* m = v->model();
    for (int r = 0; r < m->rowCount(); ++r)
      for (int c = 0; c < m->columnCount(); ++c) out << m->index(r, c).data().toString();
  }
  return out;
}

bool shows(QWidget* root, const QString& text) {
  for (const QString& t : shownTexts(root))
    if (t.contains(text)) return true;
  return false;
}

}  // namespace

class ServerRestartWTest : public QObject {
  Q_OBJECT

  RtspSource rtsp_;
  ServerProcess server_;
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<MainWindow> window_;
  qint64 cameraId_ = 0;
  QStringList errorToasts_;
  QTimer toastWatch_;

  AuthNotifier& auth() { return app_->ctx().auth(); }
  DashboardLayout* dashboard() const { return qobject_cast<DashboardLayout*>(window_->currentPage()); }

  // Another client of the server: what changes while the application is away.
  bool elsewhere(const QString& method, const QString& path, const QJsonObject& body = {}) {
    SignedInClient other;
    if (!other.signInService(server_)) return false;
    return await<QJsonObject>([&](auto done) {
             if (method == "POST")
               other.api().post(path, body, nullptr, done);
             else
               other.api().put(path, body, nullptr, done);
           })
        .ok();
  }

  // The person signs in on "/auth" as a returning user.
  void signInOnScreen() {
    QVERIFY(waitFor([&] { return window_->shownLocation() == "/auth"; }, 30000));
    auto* screen = qobject_cast<RegisterLoginScreen*>(window_->currentPage());
    QVERIFY(screen);
    QVERIFY(waitFor([&] { return !screen->showsProgressOnly(); }));
    if (screen->view() != AuthView::login) QTest::mouseClick(screen->signInToggle(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return screen->view() == AuthView::login; }));
    screen->loginUser()->edit()->clear();
    screen->loginPassword()->edit()->clear();
    QTest::keyClicks(screen->loginUser()->edit(), kUser);
    QTest::keyClicks(screen->loginPassword()->edit(), kPassword);
    QTest::mouseClick(screen->submitButton(AuthView::login), Qt::LeftButton);
    QVERIFY(waitFor([&] { return window_->shownLocation() == "/dashboard" && dashboard(); }, 15000));
  }

  void goTo(DashboardSection section) {
    QVERIFY(dashboard());
    QTest::mouseClick(dashboard()->sidePanel()->item(section), Qt::LeftButton);
    QVERIFY(waitFor([&] { return dashboard()->section() == section; }));
  }

  bool serverSaysLive() {
    SignedInClient probe;
    if (!probe.signInService(server_)) return false;
    auto list = await<QJsonObject>([&](auto done) { probe.api().get("/api/cameras", {}, nullptr, done); });
    if (!list.ok()) return false;
    for (const auto& c : list.value().value("cameras").toArray())
      if (c.toObject().value("camera_id").toInteger() == cameraId_) return c.toObject().value("is_live").toBool();
    return false;
  }

  void watchToasts() {
    for (auto* t : AppNotification::desktopToasts())
      if (t->type() == NotificationType::error && !errorToasts_.contains(t->message())) errorToasts_ << t->message();
  }

 private slots:
  void initTestCase() {
    QVERIFY(rtsp_.start({"--path", "/gate", "--width", "320", "--height", "240"}));

    server_.setEnvironmentValue("ENCRYPTED_MODELS_DIR", QStringLiteral(KORVANE_FIXTURE_DIR) + "/models");
    QVERIFY(server_.start());
    {
      // The account, and a started camera (the server resumes it after
      // each restart).
      SignedInClient setup;
      QVERIFY(setup.signInService(server_));
      QVERIFY(setup.signInUser(kUser, kPassword, "op@example.org"));
      const QJsonObject gate = cameraBody("Gate North", QStringLiteral("rtsp://127.0.0.1:%1/gate").arg(rtsp_.port()));
      auto created =
          await<QJsonObject>([&](auto done) { setup.api().post("/api/cameras", gate, nullptr, done); });
      QVERIFY(created.ok());
      cameraId_ = created.value().value("camera_id").toInteger();
      QVERIFY(cameraId_ > 0);
      QVERIFY(await<QJsonObject>([&](auto done) {
                setup.api().post(QStringLiteral("/api/cameras/%1/start").arg(cameraId_), QJsonObject{}, nullptr, done);
              }).ok());
    }

    app_ = std::make_unique<TestApp>(server_);
    window_ = std::make_unique<MainWindow>(app_->ctx());
    window_->resize(1440, 900);
    connect(&toastWatch_, &QTimer::timeout, this, &ServerRestartWTest::watchToasts);
    toastWatch_.start(40);
    app_->ctx().start();
    QVERIFY(showActive(*window_));
    signInOnScreen();
  }

  void init() { errorToasts_.clear(); }

  // On a dashboard section: the notification socket's reopening meets the
  // refusal; after signing in again every held list shows what was added
  // meanwhile, and the notification socket runs on the new token.
  void dashboardListsReload() {
    goTo(DashboardSection::watchlist);
    auto& watchlist = app_->ctx().shared<WatchlistNotifier>();
    auto& cameras = cameraListProvider(app_->ctx());
    auto& config = app_->ctx().shared<AlertConfigNotifier>();
    auto& notices = notifications::notificationProvider(app_->ctx());
    QVERIFY(waitFor([&] {
      return watchlist.value() && config.value() && !cameras.isLoading() && notices.liveConnections() >= 1;
    }, 15000));
    const QString mode = config.value()->mode;
    const QString otherMode = mode == "whitelist" ? "blacklist" : "whitelist";
    const int connections = notices.liveConnections();
    const int camerasBefore = cameras.cameras().size();
    QVERIFY(!shows(window_.get(), "AWAY1234"));

    QVERIFY(server_.restart());
    QVERIFY(elsewhere("POST", "/api/alerts/watchlist", {{"plate_number", "AWAY1234"}, {"label", "While away"}}));
    QVERIFY(elsewhere("POST", "/api/cameras",
                      cameraBody("Yard East", QStringLiteral("rtsp://127.0.0.1:%1/yard").arg(rtsp_.port()))));
    QVERIFY(elsewhere("PUT", "/api/alerts/config", {{"mode", otherMode}}));

    QVERIFY(waitFor([&] { return window_->shownLocation() == "/auth"; }, 30000));
    QCOMPARE(auth().refusedSessions(), 1);
    auto* signInPage = qobject_cast<RegisterLoginScreen*>(window_->currentPage());
    QVERIFY(signInPage);
    QVERIFY(waitFor([&] { return !signInPage->showsProgressOnly(); }));
    spin(600);  // the page fades in
    QVERIFY(!saveScreenshot(window_.get(), "restart_dashboard_to_auth").isEmpty());
    signInOnScreen();
    goTo(DashboardSection::watchlist);
    QVERIFY(waitFor([&] { return shows(window_.get(), "AWAY1234"); }, 15000));
    QVERIFY(waitFor([&] { return cameras.cameras().size() == camerasBefore + 1; }));
    QVERIFY(waitFor([&] { return config.value() && config.value()->mode == otherMode; }));
    QVERIFY(waitFor([&] { return notices.liveConnections() > connections; }, 15000));
    QCOMPARE(notices.socket().state(), WebSocketConnectionState::connected);
    spin(400);
    QVERIFY(!saveScreenshot(window_.get(), "restart_dashboard_reloaded").isEmpty());
    QCOMPARE(auth().refusedSessions(), 1);
    QVERIFY2(errorToasts_.isEmpty(), qPrintable(errorToasts_.join(" | ")));
  }

  // On "/auth": Sign In with the dead service token signs the application
  // in again (no "Invalid token" shown), and the next Sign In works.
  void signInWorksOnAuth() {
    auth().logout();
    QVERIFY(waitFor([&] { return window_->shownLocation() == "/auth"; }, 15000));
    auto* screen = qobject_cast<RegisterLoginScreen*>(window_->currentPage());
    QVERIFY(screen);
    QVERIFY(waitFor([&] { return !screen->showsProgressOnly(); }));
    const int refused = auth().refusedSessions();
    const QString oldToken = *auth().value()->serviceToken;

    QVERIFY(server_.restart());
    if (screen->view() != AuthView::login) QTest::mouseClick(screen->signInToggle(), Qt::LeftButton);
    QTest::keyClicks(screen->loginUser()->edit(), kUser);
    QTest::keyClicks(screen->loginPassword()->edit(), kPassword);
    QTest::mouseClick(screen->submitButton(AuthView::login), Qt::LeftButton);
    QVERIFY(waitFor([&] {
      const auto& v = auth().value();
      return window_->shownLocation() == "/auth" && v && v->serviceTokenConfirmed && v->serviceToken != oldToken;
    }, 15000));
    QCOMPARE(auth().refusedSessions(), refused + 1);
    QVERIFY2(errorToasts_.isEmpty(), qPrintable(errorToasts_.join(" | ")));
    signInOnScreen();
  }

  // On a camera's live view: its socket is refused after the restart; after
  // signing in again the live view streams on the new token.
  void liveViewReconnects() {
    const QString live = QStringLiteral("/camera/%1/stream").arg(cameraId_);
    auto framesShown = [&] {
      auto* s = qobject_cast<CameraStreamScreen*>(window_->currentPage());
      return s && s->view() == "live" ? s->video()->framesShown() : 0;
    };
    QVERIFY(waitFor([&] { return serverSaysLive(); }, 30000));
    app_->ctx().router().go(live);
    QVERIFY(waitFor([&] { return window_->shownLocation() == live && framesShown() >= 5; }, 30000));
    const int refused = auth().refusedSessions();

    QVERIFY(server_.restart());
    QVERIFY(waitFor([&] { return window_->shownLocation() == "/auth"; }, 30000));
    QCOMPARE(auth().refusedSessions(), refused + 1);
    // The live view went with its page: no socket left on the old token.
    QVERIFY(waitFor([&] { return !app_->ctx().shared<StreamHolders>().hasCameraStream(cameraId_); }));
    signInOnScreen();
    // The resumed camera is live once its first frame is in, a moment after
    // the server is back; its card says so, and only then is there a view.
    QVERIFY(waitFor([&] { return serverSaysLive(); }, 30000));
    app_->ctx().router().go(live);
    QVERIFY(waitFor([&] { return window_->shownLocation() == live && framesShown() >= 5; }, 30000));
    QCOMPARE(app_->ctx().shared<StreamHolders>().cameraStream(cameraId_)->service()->state(),
             WebSocketConnectionState::connected);
    spin(300);
    QVERIFY(!saveScreenshot(window_.get(), "restart_live_view").isEmpty());
    QCOMPARE(auth().refusedSessions(), refused + 1);
  }

  void cleanupTestCase() {
    toastWatch_.stop();
    window_.reset();
    app_.reset();
    server_.stop();
    rtsp_.stop();
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  ServerRestartWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "server_restart_wtest.moc"
