// How the camera screens look in their other states, in a real window
// against loopback stubs: loading, failure, cards of every kind (one busy),
// the app-bar actions while creating, the add dialog's messages, the
// confirmations, an offline camera's details, and the stream page while it
// connects and stacked below 900 px.
#include <QApplication>
#include <QBuffer>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include "features/cameras/camera_dialogs.h"
#include "features/cameras/camera_list_state.h"
#include "features/cameras/camera_stream_screen.h"
#include "features/cameras/cameras_screen.h"
#include "features/cameras/monitoring_line_editor.h"
#include "support/screen_walk.h"
#include "support/screenshot.h"
#include "support/stub_http_server.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

QJsonObject cameraJson(int id, const QString& name, const QString& status, bool live, const QString& url) {
  return {{"camera_id", id}, {"name", name}, {"location", "Warehouse yard, east gate"}, {"rtsp_url", url},
          {"status", status}, {"is_live", live}, {"entrance_direction", "out"}, {"created_at", "2026-12-15 06:00:00"},
          {"monitoring_line", QJsonArray{QJsonObject{{"x", 0.2}, {"y", 0.6}}, QJsonObject{{"x", 0.8}, {"y", 0.55}}}}};
}

QByteArray list(const QJsonArray& cameras) {
  return QJsonDocument(QJsonObject{{"success", true}, {"content", QJsonObject{{"cameras", cameras}}}}).toJson();
}

const QByteArray kMiss = R"({"success":false,"content":null,"error_msg":"Snapshot not available"})";

BaseDialog* visibleDialog(const QString& title) {
  BaseDialog* found = nullptr;
  waitFor([&] {
    for (QWidget* w : openDialogs())
      if (auto* d = qobject_cast<BaseDialog*>(w); d && d->isVisible() && d->title() == title) found = d;
    return found != nullptr;
  }, 3000);
  return found;
}

QWidget* darkWindow(QWidget& w, int width, int height) {
  w.resize(width, height);
  w.setObjectName("lookWindow");
  w.setAttribute(Qt::WA_StyledBackground);
  w.setStyleSheet(QStringLiteral("#lookWindow { background: %1; }").arg(AppTheme::css(AppTheme::appBarBackground)));
  return &w;
}

QString frameMessage() {
  QImage img(640, 360, QImage::Format_RGB32);
  img.fill(QColor(32, 32, 32));
  for (int y = 150; y < 230; ++y)
    for (int x = 260; x < 380; ++x) img.setPixel(x, y, qRgb(220, 30, 30));
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  img.save(&b, "JPEG");
  return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "frame"}, {"data", QString::fromLatin1(out.toBase64())},
                                                     {"timestamp", 1.0}})
                               .toJson(QJsonDocument::Compact));
}

QString detection(const QString& plate, const QString& camera) {
  return QString::fromUtf8(
      QJsonDocument(QJsonObject{{"type", "detection"},
                                {"data", QJsonObject{{"camera_name", camera}, {"plate_number", plate},
                                                     {"confidence", 0.9}, {"timestamp", "2026-12-17T08:00:00"},
                                                     {"vehicle_image", ""}}}})
          .toJson(QJsonDocument::Compact));
}

}  // namespace

class CamerasLookWTest : public QObject {
  Q_OBJECT

 private slots:
  void listStates() {
    StubHttpServer stub;
    stub.answer("GET", "/api/cameras", {200, list({}), {{"Content-Type", "application/json"}}, 4000});
    TestApp app(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), {});
    QWidget w;
    darkWindow(w, 1200, 700);
    auto* l = new QHBoxLayout(&w);
    l->setContentsMargins(0, 0, 0, 0);
    auto* screen = new CamerasScreen(app.ctx());
    l->addWidget(screen);
    QVERIFY(showActive(w));
    spin(300);
    QCOMPARE(screen->view(), QString("loading"));
    QVERIFY(!saveScreenshot(&w, "cameras_loading").isEmpty());

    // An answer that does not read: not retried, the error stays.
    stub.answer("GET", "/api/cameras",
                {200, R"({"success":true,"content":{"cameras":[{"camera_id":1,"name":"Gate","location":"x","rtsp_url":5,"monitoring_line":[]}]}})"});
    cameraListProvider(app.ctx()).refresh();
    QVERIFY(waitFor([&] { return screen->view() == "error"; }, 15000));
    spin(200);
    QVERIFY(!saveScreenshot(&w, "cameras_error").isEmpty());
  }

  void cardsOfEveryKind() {
    StubHttpServer stub;
    stub.answer("GET", "/api/cameras",
                {200, list({cameraJson(3, "Loading dock camera with a very long name that does not fit", "inactive",
                                       false, "rtsp://dock.local/stream"),
                            cameraJson(2, "Side street", "error", false, "rtsp://10.1.1.7/live"),
                            cameraJson(1, "Gate North", "active", true, "rtsp://admin:s3cret@10.0.0.5:554/stream1")})});
    stub.answer("GET", "/api/cameras/snapshot/1", {200, kMiss});
    stub.answer("POST", "/api/cameras/2/start", {200, R"({"success":true,"content":{}})", {}, 60000});
    stub.answer("POST", "/api/cameras", {200, R"({"success":true,"content":{}})", {}, 60000});
    TestApp app(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), {});
    QWidget w;
    darkWindow(w, 1000, 1000);
    auto* v = new QVBoxLayout(&w);
    v->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QWidget;
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(20, 14, 20, 14);
    bl->addStretch(1);
    auto* actions = new CameraActions(app.ctx());
    bl->addWidget(actions);
    v->addWidget(bar);
    auto* screen = new CamerasScreen(app.ctx());
    v->addWidget(screen, 1);
    QVERIFY(showActive(w));
    QVERIFY(waitFor([&] { return screen->view() == "grid" && screen->cards().size() == 3; }));
    QCOMPARE(actions->refreshButton()->size(), QSize(40, 40));
    // Side street's start stays under way: its card is busy.
    QTest::mouseClick(screen->card(2)->toggleButton(), Qt::LeftButton);
    for (auto* b : visibleDialog("Start Camera")->findChildren<QPushButton*>())
      if (b->text() == "Start") QTest::mouseClick(b, Qt::LeftButton);
    QVERIFY(waitFor([&] { return screen->card(2)->isBusy(); }));
    QVERIFY(waitFor([&] {
      return screen->card(1)->findChild<QWidget*>("snapshotRetry") &&
             screen->card(1)->findChild<QWidget*>("snapshotRetry")->isVisible();
    }));
    // The app bar's add flow while the create is under way.
    QTest::mouseClick(actions->addButton(), Qt::LeftButton);
    BaseDialog* add = visibleDialog("Add Camera");
    auto* form = add->findChild<CameraForm*>();
    form->_nameController()->setText("Yard");
    form->_locationController()->setText("East");
    form->_rtspUrlController()->setText("rtsp://yard/s");
    for (auto* b : add->findChildren<QPushButton*>())
      if (b->text() == "Add Camera" && b != actions->addButton()) QTest::mouseClick(b, Qt::LeftButton);
    QVERIFY(waitFor([&] { return actions->isCreating(); }));
    spin(400);
    QVERIFY(!saveScreenshot(&w, "cameras_cards").isEmpty());

    // Narrow: one column.
    w.resize(600, 1000);
    QVERIFY(waitFor([&] { return screen->columns() == 1; }));
    spin(200);
    QVERIFY(!saveScreenshot(&w, "cameras_cards_narrow").isEmpty());
    w.resize(1000, 1000);

    // Confirmations and the details of an offline camera.
    QTest::mouseClick(screen->card(3)->deleteButton(), Qt::LeftButton);
    BaseDialog* del = visibleDialog("Delete Camera");
    spin(300);
    QVERIFY(!saveScreenshot(del, "cameras_confirm_delete").isEmpty());
    del->reject();
    Camera activeNotLive = screen->card(1)->camera();
    activeNotLive.isLive = false;
    screen->_viewCameraStream(activeNotLive);
    BaseDialog* notLive = visibleDialog("Camera Not Live");
    spin(300);
    QVERIFY(!saveScreenshot(notLive, "cameras_not_live").isEmpty());
    notLive->reject();
    auto* details = new CameraDetailsDialog(app.ctx(), screen->card(2)->camera(), &w);
    openDialog(details);
    QVERIFY(waitFor([&] { return details->isVisible(); }));
    spin(300);
    QVERIFY(!saveScreenshot(details->findChild<QWidget*>("detailsPanel"), "cameras_details_offline").isEmpty());
    details->reject();
  }

  void addDialogMessages() {
    QWidget w;
    darkWindow(w, 1200, 1000);
    QVERIFY(showActive(w));
    showAddCameraDialog(&w, [](auto) {});
    BaseDialog* d = visibleDialog("Add Camera");
    auto* form = d->findChild<CameraForm*>();
    form->_rtspUrlController()->setText("http://10.0.0.5/stream");
    emit form->editor()->pointsChanged({0.5, 0.5}, {0.5, 0.5});
    form->_submit();
    spin(300);
    QVERIFY(!saveScreenshot(d, "cameras_add_dialog_errors").isEmpty());
    // In the window as the display shows it: no dark box around the panel.
    QCOMPARE(dialogLookFault(d), QString());
    QVERIFY(!saveScreenGrab(&w, "cameras_add_dialog_window").isEmpty());
    d->reject();
  }

  void streamStates() {
    StubHttpServer stub;
    stub.answer("GET", "/api/cameras", {200, list({cameraJson(1, "Gate North", "active", true, "rtsp://g/s")})});
    QWebSocketServer ws("stub", QWebSocketServer::NonSecureMode);
    ws.listen(QHostAddress::LocalHost, 0);
    QList<QWebSocket*> clients;
    connect(&ws, &QWebSocketServer::newConnection, [&] {
      while (QWebSocket* s = ws.nextPendingConnection()) clients.append(s);
    });
    TestApp app(stub.baseUrl(), QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(ws.serverPort())), {});
    app.tokens().write("license_token", "tok");
    QWidget w;
    darkWindow(w, 880, 900);
    auto* l = new QHBoxLayout(&w);
    l->setContentsMargins(0, 0, 0, 0);
    auto* screen = new CameraStreamScreen(app.ctx(), 1);
    l->addWidget(screen);
    QVERIFY(showActive(w));
    QVERIFY(waitFor([&] { return !clients.isEmpty() && screen->title() == "Gate North"; }));
    spin(300);
    QCOMPARE(screen->view(), QString("connecting"));
    QVERIFY(!saveScreenshot(&w, "camera_stream_connecting").isEmpty());
    clients.first()->sendTextMessage(frameMessage());
    QVERIFY(waitFor([&] { return screen->view() == "live" && clients.size() == 2; }));
    for (const char* p : {"KV0123", "AB12CD34", "ZX9981"}) clients.last()->sendTextMessage(detection(p, "Gate North"));
    clients.last()->sendTextMessage(detection("OTHER1", "Dock"));
    QVERIFY(waitFor([&] { return screen->listedPlates().size() == 3; }));
    spin(300);
    QVERIFY(!screen->sideBySide());
    QVERIFY(!saveScreenshot(&w, "camera_stream_stacked").isEmpty());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  CamerasLookWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "cameras_look_wtest.moc"
