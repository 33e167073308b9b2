// Camera records (reading, writing, value semantics) and the camera list
// holder against a loopback HTTP stub: writes reload, failed writes leave
// the list, unreadable answers of stored writes, overlapping reloads, quiet
// polls.
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

#include "core/api_exceptions.h"
#include "core/http_client.h"
#include "features/cameras/camera_list_state.h"
#include "support/manual_scheduler.h"
#include "support/stub_http_server.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

QJsonObject cameraJson(int id, const QString& name) {
  return QJsonObject{{"camera_id", id},
                     {"user_id", 1},
                     {"name", name},
                     {"location", "Gate"},
                     {"rtsp_url", "rtsp://10.0.0.1/" + name},
                     {"status", "inactive"},
                     {"state", QJsonValue()},
                     {"monitoring_line", QJsonArray{QJsonObject{{"x", 0.1}, {"y", 0.5}}, QJsonObject{{"x", 1}, {"y", 0.5}}}},
                     {"entrance_direction", "in"},
                     {"created_at", "2024-03-05 14:07:00"},
                     {"updated_at", "2024-03-05 14:07:00"},
                     {"is_live", false}};
}

QByteArray envelope(const QJsonObject& content) {
  return QJsonDocument(QJsonObject{{"success", true}, {"content", content}, {"error_msg", QJsonValue()}})
      .toJson(QJsonDocument::Compact);
}

QByteArray listBody(const QList<QJsonObject>& cams) {
  QJsonArray a;
  for (const auto& c : cams) a.append(c);
  return envelope(QJsonObject{{"cameras", a}});
}

CreateCameraRequest request(std::optional<QString> direction) {
  return CreateCameraRequest{"Front", "Gate", "rtsp://10.0.0.1/front", {{0.1, 0.2}, {0.9, 0.8}}, direction};
}

QStringList names(const CameraListNotifier& h) {
  QStringList out;
  for (const auto& c : h.cameras()) out << c.name;
  return out;
}

}  // namespace

class CameraListStateTest : public QObject {
  Q_OBJECT

  StubHttpServer* stub = nullptr;
  HttpClient* http = nullptr;

 private slots:
  void init() {
    stub = new StubHttpServer(this);
    http = new HttpClient(this);
    http->initialize({.baseUrl = stub->baseUrl()});
  }
  void cleanup() {
    delete http;
    delete stub;
  }

  void readsCameraFields_data() {
    QTest::addColumn<QJsonObject>("patch");  // merged over a good camera
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");  // "location|status|isLive|direction|createdAt" or the error
    const auto nullV = QJsonValue();
    QTest::newRow("as stored") << QJsonObject{} << true << "Gate|inactive|false|in|2024-03-05T14:07:00";
    QTest::newRow("null location shows empty") << QJsonObject{{"location", nullV}} << true
                                               << "|inactive|false|in|2024-03-05T14:07:00";
    QTest::newRow("is_live null") << QJsonObject{{"is_live", nullV}, {"status", "ACTIVE"}} << true
                                  << "Gate|ACTIVE|false|in|2024-03-05T14:07:00";
    QTest::newRow("status missing") << QJsonObject{{"status", QJsonValue(QJsonValue::Undefined)}} << true
                                    << "Gate|inactive|false|in|2024-03-05T14:07:00";
    QTest::newRow("odd direction kept") << QJsonObject{{"entrance_direction", "sideways"}} << true
                                        << "Gate|inactive|false|sideways|2024-03-05T14:07:00";
    QTest::newRow("ISO with T") << QJsonObject{{"created_at", "2024-12-31T23:59:58"}} << true
                                << "Gate|inactive|false|in|2024-12-31T23:59:58";
    QTest::newRow("unreadable date gives none") << QJsonObject{{"created_at", "yesterday"}} << true
                                                << "Gate|inactive|false|in|none";
    QTest::newRow("null date") << QJsonObject{{"created_at", nullV}, {"entrance_direction", nullV}} << true
                               << "Gate|inactive|false|none|none";
    QTest::newRow("id not a number") << QJsonObject{{"camera_id", "7"}} << false
                                     << "Exception: Camera could not be read: \"camera_id\" is not a number";
    QTest::newRow("name null") << QJsonObject{{"name", nullV}} << false
                               << "Exception: Camera could not be read: \"name\" is not text";
    QTest::newRow("location a number") << QJsonObject{{"location", 3}} << false
                                       << "Exception: Camera could not be read: \"location\" is not text";
    QTest::newRow("point without y") << QJsonObject{{"monitoring_line", QJsonArray{QJsonObject{{"x", 1}}}}} << false
                                     << "Exception: Camera could not be read: a monitoring point lacks numeric x and y";
  }
  void readsCameraFields() {
    QFETCH(QJsonObject, patch);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    QJsonObject o = cameraJson(7, "Front");
    for (auto it = patch.begin(); it != patch.end(); ++it) {
      if (it.value().isUndefined())
        o.remove(it.key());
      else
        o.insert(it.key(), it.value());
    }
    auto r = Camera::fromJson(o);
    QCOMPARE(r.ok(), ok);
    if (!ok) {
      QCOMPARE(r.error()->displayText(), expected);
      QVERIFY(!r.error()->retryable());
      return;
    }
    const Camera& c = r.value();
    QCOMPARE(c.cameraId, 7);
    QCOMPARE(c.monitoringLine.size(), 2);
    QCOMPARE(c.monitoringLine[1], (MonitoringPoint{1.0, 0.5}));
    const QString got = QStringList{c.location, c.status, c.isLive ? "true" : "false",
                                    c.entranceDirection.value_or("none"),
                                    c.createdAt ? c.createdAt->toString("yyyy-MM-dd'T'HH:mm:ss") : "none"}
                            .join('|');
    QCOMPARE(got, expected);
    if (c.createdAt) QCOMPARE(c.createdAt->timeSpec(), Qt::UTC);  // the stored digits, on the stamps' clock
  }

  void recordsAreValues() {
    const Camera a = Camera::fromJson(cameraJson(1, "A")).value();
    Camera b = a;
    QCOMPARE(a, b);
    QCOMPARE(qHash(a), qHash(b));
    b.monitoringLine[1].y = 0.6;
    QVERIFY(a != b);
    QCOMPARE(QSet<Camera>({a, b, a}).size(), 2);
    QVERIFY(a.toString().startsWith("Camera(cameraId: 1, name: A, location: Gate, rtspUrl: rtsp://10.0.0.1/A, "
                                    "status: inactive, isLive: false, monitoringLine: [MonitoringPoint(x: 0.1, y: "
                                    "0.5), MonitoringPoint(x: 1, y: 0.5)], entranceDirection: in, createdAt: "));
    // The writer's nine keys and the running state read back to the same camera.
    const QJsonObject written = a.toJson();
    QCOMPARE(written.keys().size(), 10);
    QCOMPARE(Camera::fromJson(written).value(), a);
    QJsonObject held = cameraJson(1, "A");
    held.insert("state", "activated");
    const Camera on = Camera::fromJson(held).value();
    QVERIFY(on.isActivated() && !on.isRunning());
    QVERIFY(on != a);
    QCOMPARE(Camera::fromJson(on.toJson()).value(), on);
    QVERIFY(on.toString().endsWith(", state: activated)"));
    held.insert("state", "deactivated");
    QVERIFY(!Camera::fromJson(held).value().isActivated());
    QVERIFY(!a.isActivated());  // never started: no state
    Camera active = a;
    active.status = "Active";
    QVERIFY(active.isActive() && active.isRunning());
    Camera live = a;
    live.isLive = true;
    QVERIFY(!live.isActive() && live.isRunning());
  }

  void requestBody() {
    // No direction: the key is absent, never null (an edit keeps the stored one).
    const QJsonObject none = request(std::nullopt).toApiJson();
    QVERIFY(!none.contains("entrance_direction"));
    const QByteArray expectedBody =
        R"({"location":"Gate","monitoring_line":[{"x":0.1,"y":0.2},{"x":0.9,"y":0.8}],)"
        R"("name":"Front","rtsp_url":"rtsp://10.0.0.1/front"})";
    QCOMPARE(QJsonDocument(none).toJson(QJsonDocument::Compact), expectedBody);
    QCOMPARE(request(QString("in")).toApiJson().value("entrance_direction").toString(), QString("in"));
    // The plain writer has all five keys.
    QVERIFY(request(std::nullopt).toJson().value("entrance_direction").isNull());
    QCOMPARE(request(std::nullopt), request(std::nullopt));
    QVERIFY(request(std::nullopt) != request(QString("out")));
    QCOMPARE(request(QString("out")).toString(),
             QString("CreateCameraRequest(name: Front, location: Gate, rtspUrl: rtsp://10.0.0.1/front, monitoringLine: "
                     "[MonitoringPoint(x: 0.1, y: 0.2), MonitoringPoint(x: 0.9, y: 0.8)], entranceDirection: out)"));
  }

  void buildLoadsAndNullLocationDoesNotEmptyTheList() {
    QJsonObject odd = cameraJson(2, "NoPlace");
    odd.insert("location", QJsonValue());
    odd.insert("created_at", "not a date");
    stub->answer("GET", "/api/cameras", {200, listBody({odd, cameraJson(1, "Front")})});
    CameraListNotifier h(*http);
    QVERIFY(h.isLoading());
    h.build();
    QVERIFY(waitFor([&] { return !h.isLoading(); }));
    QCOMPARE(h.status(), StateHolderBase::Status::Data);
    QCOMPARE(names(h), (QStringList{"NoPlace", "Front"}));
    QCOMPARE(h.cameraById(2)->location, QString());
    QVERIFY(!h.cameraById(2)->createdAt);
  }

  void emptyAndBrokenLists() {
    stub->answer("GET", "/api/cameras", {200, listBody({})});
    CameraListNotifier h(*http);
    h.build();
    QVERIFY(waitFor([&] { return !h.isLoading(); }));
    QCOMPARE(h.status(), StateHolderBase::Status::Data);
    QVERIFY(h.value()->isEmpty());

    // "cameras" not a list: an error, not retried.
    stub->answer("GET", "/api/cameras", {200, envelope(QJsonObject{{"cameras", 3}})});
    h.refresh();
    QVERIFY(waitFor([&] { return h.hasError(); }));
    QVERIFY(!h.retryPolicy().retryPending());
  }

  void writesReloadAndFailuresLeaveTheList() {
    stub->answer("GET", "/api/cameras", {200, listBody({cameraJson(1, "Front")})});
    CameraListNotifier h(*http);
    h.build();
    QVERIFY(waitFor([&] { return h.status() == StateHolderBase::Status::Data; }));

    // Create: the request body, then the reload shows the server's list.
    stub->answer("POST", "/api/cameras",
                 {200, envelope(QJsonObject{{"camera_id", 2}, {"camera", cameraJson(2, "Back")}})});
    stub->answer("GET", "/api/cameras", {200, listBody({cameraJson(2, "Back"), cameraJson(1, "Front")})});
    bool sawLoading = false;
    auto conn = connect(&h, &StateHolderBase::changed, this, [&] { sawLoading = sawLoading || h.isLoading(); });
    std::optional<Result<std::optional<Camera>>> created;
    h.createCamera(request(QString("in")), this, [&](auto r) { created = r; });
    QVERIFY(waitFor([&] { return created.has_value(); }));
    disconnect(conn);
    QVERIFY(created->ok());
    QCOMPARE(created->value()->name, QString("Back"));
    QCOMPARE(names(h), (QStringList{"Back", "Front"}));  // reloaded before the completion
    QVERIFY(!sawLoading);                                // writes show the old list meanwhile
    const StubRequest post = stub->requests().at(stub->requests().size() - 2);
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(QJsonDocument::fromJson(post.body).object().value("entrance_direction").toString(), QString("in"));

    // Start, stop, delete: no body, answer ignored.
    for (const char* action : {"start", "stop", "delete"}) {
      const QByteArray path = "/api/cameras/2/" + QByteArray(action);
      stub->answer("POST", path, {200, envelope(QJsonObject{{"message", "ok"}})});
      std::optional<Result<Done>> done;
      const auto before = stub->requests().size();
      if (QByteArray(action) == "start") h.startCamera(2, this, [&](auto r) { done = r; });
      if (QByteArray(action) == "stop") h.stopCamera(2, this, [&](auto r) { done = r; });
      if (QByteArray(action) == "delete") h.deleteCamera(2, this, [&](auto r) { done = r; });
      QVERIFY(waitFor([&] { return done.has_value(); }));
      QVERIFY(done->ok());
      QCOMPARE(stub->requests().at(before).target, path);
      QVERIFY(stub->requests().at(before).body.isEmpty());
      QCOMPARE(stub->requests().at(before + 1).target, QByteArray("/api/cameras"));
    }

    // A failed write: the failure reaches the caller, no reload, list kept.
    const QByteArray refusal = R"({"success":false,"content":null,"error_msg":"Failed to start"})";
    stub->answer("POST", "/api/cameras/1/start", {200, refusal});
    const auto before = stub->requests().size();
    std::optional<Result<Done>> failed;
    h.startCamera(1, this, [&](auto r) { failed = r; });
    QVERIFY(waitFor([&] { return failed.has_value(); }));
    QVERIFY(!failed->ok());
    QCOMPARE(failed->error()->displayText(), QString("Failed to start"));
    spin(100);
    QCOMPARE(stub->requests().size(), before + 1);
    QCOMPARE(h.status(), StateHolderBase::Status::Data);
    QCOMPARE(names(h), (QStringList{"Back", "Front"}));

    // A write whose reload fails completes normally; the list turns to error.
    stub->answer("PUT", "/api/cameras/1", {200, envelope(QJsonObject{{"camera", cameraJson(1, "Front")}})});
    const QByteArray serverError = R"({"detail":"Internal Server Error"})";
    stub->answer("GET", "/api/cameras", {500, serverError});
    std::optional<Result<std::optional<Camera>>> updated;
    h.updateCamera(1, request(std::nullopt), this, [&](auto r) { updated = r; });
    QVERIFY(waitFor([&] { return updated.has_value(); }));
    QVERIFY(updated->ok());
    QVERIFY(h.hasError());
    QCOMPARE(names(h), (QStringList{"Back", "Front"}));  // last list still held
  }

  void storedWriteWithUnreadableAnswerCountsAsDone() {
    stub->answer("GET", "/api/cameras", {200, listBody({})});
    CameraListNotifier h(*http);
    h.build();
    QVERIFY(waitFor([&] { return h.status() == StateHolderBase::Status::Data; }));
    // The server stored a camera with a null name in its answer (an odd row).
    QJsonObject odd = cameraJson(5, "x");
    odd.insert("name", QJsonValue());
    stub->answer("POST", "/api/cameras", {200, envelope(QJsonObject{{"camera_id", 5}, {"camera", odd}})});
    stub->answer("GET", "/api/cameras", {200, listBody({cameraJson(5, "Stored")})});
    std::optional<Result<std::optional<Camera>>> created;
    h.createCamera(request(std::nullopt), this, [&](auto r) { created = r; });
    QVERIFY(waitFor([&] { return created.has_value(); }));
    QVERIFY(created->ok());
    QVERIFY(!created->value().has_value());
    QCOMPARE(names(h), QStringList{"Stored"});
  }

  void overlappingReloadsKeepTheNewest() {
    stub->answer("GET", "/api/cameras", {200, listBody({})});
    CameraListNotifier h(*http);
    h.build();
    QVERIFY(waitFor([&] { return h.status() == StateHolderBase::Status::Data; }));
    stub->answer("POST", "/api/cameras/1/start", {200, envelope({})});
    stub->answer("POST", "/api/cameras/2/stop", {200, envelope({})});

    // The first write's reload answers late with the older list.
    stub->answer("GET", "/api/cameras", {200, listBody({cameraJson(1, "Old")}), {{"Content-Type", "application/json"}}, 600});
    int done = 0;
    h.startCamera(1, this, [&](auto) { ++done; });
    QVERIFY(waitFor([&] { return stub->requests().size() >= 3; }));  // its reload has been asked
    stub->answer("GET", "/api/cameras", {200, listBody({cameraJson(2, "New")})});
    h.stopCamera(2, this, [&](auto) { ++done; });
    QVERIFY(waitFor([&] { return done == 2; }));
    QCOMPARE(names(h), QStringList{"New"});
  }

  // Polls follow the server quietly: a changed list is published without a
  // loading state, an unchanged one is no news, a failed one publishes
  // nothing, and a write that began meanwhile keeps its own answer.
  void pollsFollowTheServerQuietly() {
    stub->answer("GET", "/api/cameras", {200, listBody({cameraJson(1, "Gate")})});
    CameraListNotifier h(*http);
    h.build();
    QVERIFY(waitFor([&] { return h.status() == StateHolderBase::Status::Data; }));
    QList<StateHolderBase::Status> seen;
    connect(&h, &StateHolderBase::changed, this, [&] { seen << h.status(); });
    const auto poll = [&] {
      std::optional<Result<QList<Camera>>> got;
      h.poll(this, [&](Result<QList<Camera>> r) { got = std::move(r); });
      waitFor([&] { return got.has_value(); });
      return got;
    };

    QJsonObject live = cameraJson(1, "Gate");
    live.insert("status", "active");
    live.insert("is_live", true);
    stub->answer("GET", "/api/cameras", {200, listBody({live})});
    QVERIFY(poll()->ok());
    QCOMPARE(seen, QList<StateHolderBase::Status>{StateHolderBase::Status::Data});
    QVERIFY(h.cameraById(1)->isLive);
    QVERIFY(poll()->ok());
    QCOMPARE(seen.size(), 1);  // the same list again

    stub->answer("GET", "/api/cameras", {500, R"({"detail":"Internal Server Error"})"});
    QVERIFY(!poll()->ok());
    QCOMPARE(seen.size(), 1);
    QCOMPARE(h.status(), StateHolderBase::Status::Data);
    QVERIFY(h.cameraById(1)->isLive);

    // A stop begins while a slow poll is out: the poll's older list loses.
    stub->answer("GET", "/api/cameras", {200, listBody({live}), {{"Content-Type", "application/json"}}, 400});
    std::optional<Result<QList<Camera>>> slow;
    const auto asked = stub->requests().size();
    h.poll(this, [&](Result<QList<Camera>> r) { slow = std::move(r); });
    QVERIFY(waitFor([&] { return stub->requests().size() == asked + 1; }));
    stub->answer("POST", "/api/cameras/1/stop", {200, envelope({})});
    stub->answer("GET", "/api/cameras", {200, listBody({cameraJson(1, "Gate")})});
    std::optional<Result<Done>> stopped;
    h.stopCamera(1, this, [&](auto r) { stopped = r; });
    QVERIFY(waitFor([&] { return stopped.has_value() && slow.has_value(); }));
    QVERIFY(slow->ok() && slow->value().first().isLive);  // it did answer the old list
    spin(50);
    QVERIFY(!h.cameraById(1)->isLive);
  }

  void completionSkippedWhenContextIsGone() {
    stub->answer("GET", "/api/cameras", {200, listBody({})});
    stub->answer("POST", "/api/cameras/1/stop", {200, envelope({}), {{"Content-Type", "application/json"}}, 200});
    CameraListNotifier h(*http);
    bool called = false;
    auto* ctx = new QObject;
    h.stopCamera(1, ctx, [&](auto) { called = true; });
    delete ctx;
    QVERIFY(waitFor([&] { return stub->requests().size() == 2 && h.status() == StateHolderBase::Status::Data; }));
    spin(50);
    QVERIFY(!called);
  }
};

QTEST_GUILESS_MAIN(CameraListStateTest)
#include "camera_list_state_test.moc"
