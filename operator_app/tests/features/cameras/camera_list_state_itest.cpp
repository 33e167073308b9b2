// The camera list holder against the real server: writes and reloads, a
// refused write, and rows the dialogs would never make (a null location and
// an unreadable date put straight into storage) that must not hide the list.
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "core/http_client.h"
#include "core/preferences.h"
#include "features/cameras/camera_list_state.h"
#include "support/server_process.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

CreateCameraRequest request(const QString& name, std::optional<QString> direction) {
  return CreateCameraRequest{name, "North gate", "rtsp://127.0.0.1:9/" + name, {{0.1, 0.5}, {0.9, 0.5}}, direction};
}

template <class T>
Result<T> awaitWrite(const std::function<void(QObject*, std::function<void(Result<T>)>)>& start) {
  QObject ctx;
  return await<T>([&](auto done) { start(&ctx, done); });
}

}  // namespace

class CameraListStateITest : public QObject {
  Q_OBJECT

 private slots:
  void writesAndOddRows() {
    ServerProcess server;
    QVERIFY(server.start());
    MemoryTokenStore tokens, plain;
    Preferences prefs(tokens, plain);
    HttpClient http;
    http.initialize({.baseUrl = ServerProcess::baseUrl()});
    http.setPreferences(&prefs);
    auto login = await<HttpResponse>([&](auto done) {
      http.post("/api/auth/login",
                QJsonObject{{"username", server.adminUsername()}, {"password", server.adminPassword()}}, nullptr, done);
    });
    QVERIFY(login.ok());
    tokens.write(pref_keys::kLicenseToken, login.value().body.toObject().value("token").toString());

    // Cameras belong to the first user account.
    auto reg = await<HttpResponse>([&](auto done) {
      http.post("/api/auth/register", QJsonObject{{"username", "op"}, {"email", "op@x"}, {"password", "secret1"}},
                nullptr, done);
    });
    QVERIFY(reg.ok());

    CameraListNotifier cams(http);
    cams.build();
    QVERIFY(waitFor([&] { return !cams.isLoading(); }));
    QCOMPARE(cams.status(), StateHolderBase::Status::Data);
    QVERIFY(cams.cameras().isEmpty());

    // Create with and without a direction; the list is reloaded, newest first.
    auto front = awaitWrite<std::optional<Camera>>(
        [&](QObject* c, auto done) { cams.createCamera(request("Front", QString("in")), c, done); });
    QVERIFY2(front.ok(), front.ok() ? "" : qPrintable(front.error()->displayText()));
    QCOMPARE(front.value()->entranceDirection, std::optional<QString>("in"));
    QVERIFY(front.value()->createdAt.has_value());
    auto back = awaitWrite<std::optional<Camera>>(
        [&](QObject* c, auto done) { cams.createCamera(request("Back", std::nullopt), c, done); });
    QVERIFY(back.ok());
    QCOMPARE(cams.cameras().size(), 2);
    QCOMPARE(cams.cameras()[0].name, QString("Back"));
    QVERIFY(!cams.cameras()[0].entranceDirection);
    QCOMPARE(cams.cameras()[0].status, QString("inactive"));

    // An edit without a direction keeps the stored one.
    const qint64 frontId = front.value()->cameraId;
    auto edited = awaitWrite<std::optional<Camera>>([&](QObject* c, auto done) {
      cams.updateCamera(frontId, request("Front door", std::nullopt), c, done);
    });
    QVERIFY(edited.ok());
    QCOMPARE(edited.value()->name, QString("Front door"));
    QCOMPARE(cams.cameraById(frontId)->entranceDirection, std::optional<QString>("in"));

    // A name already taken: the server's refusal, list unchanged.
    const auto listBefore = cams.cameras();
    auto taken = awaitWrite<std::optional<Camera>>(
        [&](QObject* c, auto done) { cams.createCamera(request("Back", std::nullopt), c, done); });
    QVERIFY(!taken.ok());
    QVERIFY(apiErrorMessage(taken.error()).startsWith("Camera 'Back' or RTSP URL"));
    QCOMPARE(cams.cameras(), listBefore);

    // Rows written straight into storage: a null location, an odd date.
    const QString db = server.dataDir() + "/appdata/Korvane/korvane.db";
    QProcess sqlite;
    sqlite.start("sqlite3", {db, "INSERT INTO cameras (user_id, name, location, rtsp_url, monitoring_line, created_at) "
                                 "VALUES (1, 'Yard', NULL, 'rtsp://127.0.0.1:9/yard', "
                                 "'[{\"x\":0.2,\"y\":0.3},{\"x\":0.8,\"y\":0.3}]', 'last tuesday');"});
    QVERIFY(sqlite.waitForFinished(10000));
    QCOMPARE(sqlite.exitCode(), 0);
    cams.refresh();
    QVERIFY(cams.isLoading());
    QVERIFY(waitFor([&] { return !cams.isLoading(); }));
    QVERIFY2(cams.status() == StateHolderBase::Status::Data, cams.error() ? qPrintable(cams.error()->displayText()) : "");
    QCOMPARE(cams.cameras().size(), 3);
    const QList<Camera> listed = cams.cameras();
    const auto yardIt = std::find_if(listed.begin(), listed.end(), [](const Camera& c) { return c.name == "Yard"; });
    QVERIFY(yardIt != listed.end());
    const Camera yard = *yardIt;
    QCOMPARE(yard.location, QString());
    QVERIFY(!yard.createdAt);
    QCOMPARE(yard.monitoringLine.size(), 2);

    // Stop and delete answer whatever the id; each reloads.
    auto stopped = awaitWrite<korvane::app::Done>([&](QObject* c, auto done) { cams.stopCamera(yard.cameraId, c, done); });
    QVERIFY(stopped.ok());
    auto deleted = awaitWrite<korvane::app::Done>([&](QObject* c, auto done) { cams.deleteCamera(yard.cameraId, c, done); });
    QVERIFY(deleted.ok());
    QCOMPARE(cams.cameras().size(), 2);
    QVERIFY(!cams.cameraById(yard.cameraId));

    // An unknown camera cannot start: "Failed to start", no reload.
    auto refused = awaitWrite<korvane::app::Done>([&](QObject* c, auto done) { cams.startCamera(9999, c, done); });
    QVERIFY(!refused.ok());
    QCOMPARE(refused.error()->displayText(), QString("Failed to start"));
    QCOMPARE(cams.status(), StateHolderBase::Status::Data);
  }
};

QTEST_GUILESS_MAIN(CameraListStateITest)
#include "camera_list_state_itest.moc"
