// Dwell holders and the visit export against a loopback HTTP stub: the
// lenient envelope, statistics that fail apart from the visits, a slow
// older answer that must not replace a newer one, the active list's query,
// and the export's request and file.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include "core/api_exceptions.h"
#include "features/dwell/dwell_export_service.h"
#include "features/dwell/dwell_state.h"
#include "support/stub_http_server.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// Drives the dwell notifiers and the export service through an HttpClient against a loopback stub
// whose prepared answers are keyed by method and path. A notifier asks as soon as it is
// constructed, so its answers must be set first; a later answer() for the same path replaces the
// earlier one. The tests then wait for settled() and read the value, the error or the requests the
// stub recorded. visitsAnswer() builds a visits envelope and splices extra JSON members into its
// content, so that text must begin with a comma.
QByteArray visitsAnswer(const QString& plate, int count, const char* extra = "") {
  QJsonArray visits;
  for (int i = 0; i < count; ++i)
    visits.append(QJsonObject{{"plate_number", plate}, {"camera_name", "Gate"}, {"is_active", false}});
  QByteArray content = QJsonDocument(QJsonObject{{"visits", visits}, {"count", count}}).toJson(QJsonDocument::Compact);
  // Removes the closing brace, which is added again after the extra members. This relies on the
  // compact form: indented output ends with a line break, and the brace would stay.
  content.chop(1);
  return "{\"success\": true, \"content\": " + content + extra + "}, \"error_msg\": null}";
}

QJsonObject bodyOf(const StubRequest& r) { return QJsonDocument::fromJson(r.body).object(); }

// Matches the start of the target, so requests with a query string are found too.
QList<StubRequest> requestsTo(const StubHttpServer& stub, const QByteArray& path) {
  QList<StubRequest> out;
  for (const auto& r : stub.requests())
    if (r.target.startsWith(path)) out.append(r);
  return out;
}

// The stub is declared before the client, so it is listening when the constructor reads its
// address, and it is destroyed after the client.
struct Fixture {
  StubHttpServer stub;
  HttpClient client;
  Fixture() { client.initialize({.baseUrl = stub.baseUrl()}); }
  // The holders borrow the client, so the fixture has to outlive them. With no retries, a failing
  // answer shows up as an error after a single request.
  DwellHolderOptions options() { return {.client = &client, .retry = {.maxAttempts = 0}}; }
};

// True after a value as well as after an error, so a test has to check afterwards which one it
// got.
bool settled(const StateHolderBase& h) { return !h.isLoading(); }

}  // namespace

class DwellStateTest : public QObject {
  Q_OBJECT

 private slots:
  void visitsAndStatisticsTogether() {
    Fixture f;
    // The total differs from the two visits sent, which shows that the pages come from it: 120 at
    // 50 per page make 3.
    f.stub.answer("POST", "/api/dwell/visits", {200, visitsAnswer("AB12CD", 2, ", \"total\": 120")});
    f.stub.answer("POST", "/api/dwell/stats",
                  {200, R"({"success": true, "content": {"total_visits": 7, "unique_plates": 3,
                            "avg_dwell": 60.5, "avg_dwell_formatted": "1m 0s"}})"});
    DwellVisitsNotifier visits(f.options());
    // No event has been processed yet, so the constructor itself must set the loading state.
    // Otherwise the wait below would end before any answer.
    QVERIFY(visits.isLoading());
    QVERIFY(waitFor([&] { return settled(visits); }));
    QVERIFY(visits.hasValue() && !visits.hasError());
    const DwellVisitsState& s = *visits.value();
    QCOMPARE(s.visits.size(), 2);
    QCOMPARE(s.count, 2);
    QCOMPARE(s.total, 120);
    QCOMPARE(s.totalPages(), 3);
    QCOMPARE(s.stats->totalVisits, 7);
    QCOMPARE(s.stats->avgDwellFormatted, QStringLiteral("1m 0s"));
    QCOMPARE(requestsTo(f.stub, "/api/dwell/visits").size(), 1);
    // The statistics are asked with the same filter body, paging fields included.
    QCOMPARE(bodyOf(requestsTo(f.stub, "/api/dwell/stats").value(0)),
             QJsonObject({{"limit", 50}, {"offset", 0}}));

    // Page 3 asks from 100; a filter change starts over at 0.
    visits.goToPage(3);
    // Loading must begin inside goToPage(). If it began later, the next wait would end on the old
    // state and the checks would read the previous page.
    QVERIFY(visits.isLoading());
    QVERIFY(waitFor([&] { return settled(visits); }));
    QCOMPARE(bodyOf(requestsTo(f.stub, "/api/dwell/visits").last()).value("offset").toInt(), 100);
    QCOMPARE(visits.value()->currentPage(), 3);
    // The given filter replaces the old one whole, so the offset of 100 from page 3 is gone.
    visits.applyFilter({.plateNumber = "AB"});
    QVERIFY(waitFor([&] { return settled(visits); }));
    QCOMPARE(bodyOf(requestsTo(f.stub, "/api/dwell/visits").last()),
             QJsonObject({{"plate_number", "AB"}, {"limit", 50}, {"offset", 0}}));
    // A refresh asks again with the filter in use, so the plate is still in the body.
    visits.refresh();
    QVERIFY(waitFor([&] { return settled(visits); }));
    QCOMPARE(bodyOf(requestsTo(f.stub, "/api/dwell/visits").last()).value("plate_number").toString(), "AB");
  }

  void statisticsFailApartFromTheVisits_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("server error") << 500 << QByteArray(R"({"detail": "boom"})");
    // Empty content counts as no statistics, not as a record full of zeros.
    QTest::newRow("empty content") << 200 << QByteArray(R"({"success": true, "content": {}})");
    QTest::newRow("refused envelope") << 200 << QByteArray(R"({"success": false, "error_msg": "no"})");
    // The reader fails on the text in total_visits, and that failure must not spread to the visits
    // loaded beside it.
    QTest::newRow("unreadable") << 200 << QByteArray(R"({"success": true, "content": {"total_visits": "many"}})");
  }
  void statisticsFailApartFromTheVisits() {
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    Fixture f;
    // No "count" either: the page length stands in.
    f.stub.answer("POST", "/api/dwell/visits", {200, R"({"success": true, "content": {"visits": [{}, {}, {}]}})"});
    f.stub.answer("POST", "/api/dwell/stats", {status, answer});
    DwellVisitsNotifier visits(f.options());
    QVERIFY(waitFor([&] { return settled(visits); }));
    QVERIFY(!visits.hasError());
    QCOMPARE(visits.value()->visits.size(), 3);
    QCOMPARE(visits.value()->count, 3);
    QCOMPARE(visits.value()->total, 3);
    QVERIFY(!visits.value()->stats.has_value());
  }

  void lenientEnvelope_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error");  // empty: the payload is read
    QTest::addColumn<int>("vehicles");
    // "data" is accepted in place of "content", and a missing "success" does not count as a
    // refusal.
    QTest::newRow("payload under data") << QByteArray(R"({"data": {"vehicles": [{"plate_number": "X"}]}})") << "" << 1;
    // Success without a payload is an empty list, not an error.
    QTest::newRow("no payload") << QByteArray(R"({"success": true})") << "" << 0;
    QTest::newRow("refused without text") << QByteArray(R"({"success": false})") << "Exception: Request failed" << 0;
    QTest::newRow("refused with message") << QByteArray(R"({"success": false, "message": "gone"})") << "Exception: gone" << 0;
    // A value of the wrong type is an error of its own; "yes" is taken neither as true nor as a
    // refusal.
    QTest::newRow("success not boolean") << QByteArray(R"({"success": "yes", "content": {}})") << "Exception: type error: \"success\" is not a boolean" << 0;
    QTest::newRow("content not object") << QByteArray(R"({"success": true, "content": [1]})") << "Exception: type error: \"content\" is not an object" << 0;
    // One unreadable vehicle fails the whole list instead of being left out.
    QTest::newRow("vehicle unreadable") << QByteArray(R"({"success": true, "content": {"vehicles": [{"plate_number": 5}]}})") << "Exception: type error: \"plate_number\" is not a text" << 0;
  }
  void lenientEnvelope() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    Fixture f;
    f.stub.answer("GET", "/api/dwell/active", {200, answer});
    DwellActiveNotifier active(f.options());
    QVERIFY(waitFor([&] { return settled(active); }));
    if (error.isEmpty()) {
      QVERIFY(!active.hasError());
      // The cast matches the column's int type, which QTEST needs in order to compare the two.
      QTEST(int(active.value()->size()), "vehicles");
    } else {
      QVERIFY(active.hasError());
      QCOMPARE(active.error()->displayText(), error);
    }
  }

  void activeListQuery() {
    Fixture f;
    f.stub.answer("GET", "/api/dwell/active",
                  {200, R"({"success": true, "content": {"vehicles": [{"plate_number": "OPEN1", "camera_name": "Gate",
                            "entry_time": "2025-03-10T08:00:00+00:00", "dwell_formatted": "5m 0s"}], "count": 1}})"});
    DwellActiveNotifier active(f.options());
    QVERIFY(waitFor([&] { return settled(active); }));
    QCOMPARE(active.value()->value(0).plateNumber, QStringLiteral("OPEN1"));
    active.setCameraId(7);
    QVERIFY(waitFor([&] { return settled(active); }));
    active.setCameraId(std::nullopt);
    QVERIFY(waitFor([&] { return settled(active); }));
    const auto sent = requestsTo(f.stub, "/api/dwell/active");
    // One request from the constructor and one from each of the two camera changes.
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent[0].target, QByteArray("/api/dwell/active"));
    QCOMPARE(sent[1].target, QByteArray("/api/dwell/active?camera_id=7"));
    // Without a camera the query string disappears altogether; no empty camera_id is sent.
    QCOMPARE(sent[2].target, QByteArray("/api/dwell/active"));

    f.stub.answer("GET", "/api/dwell/active", {500, R"({"detail": "down"})"});
    active.refresh();
    QVERIFY(waitFor([&] { return settled(active); }));
    // The refresh fails after a list had already loaded, and the holder must still report the
    // error.
    QVERIFY(active.hasError());
    // The HTTP status stays readable through the holder's error. The fallback of 0 makes a missing
    // status fail the comparison.
    QCOMPARE(apiExceptionOf(active.error())->statusCode().value_or(0), 500);
  }

  void olderAnswerNeverReplacesNewer() {
    Fixture f;
    f.stub.answer("POST", "/api/dwell/stats", {200, R"({"success": true, "content": {}})"});
    f.stub.answer("POST", "/api/dwell/visits", {200, visitsAnswer("FIRST", 1)});
    DwellVisitsNotifier visits(f.options());
    QVERIFY(waitFor([&] { return settled(visits); }));

    // "A" is answered late, "AB" at once: the list must end with "AB"'s answer.
    f.stub.answer("POST", "/api/dwell/visits", {200, visitsAnswer("SLOW-A", 1), {{"Content-Type", "application/json"}}, 600});
    visits.applyFilter({.plateNumber = "A"});
    // The stub must have received the "A" request before its answer is replaced, or "A" would get
    // the fast answer too. The count is 2 because the constructor already sent one.
    QVERIFY(waitFor([&] { return requestsTo(f.stub, "/api/dwell/visits").size() == 2; }));
    f.stub.answer("POST", "/api/dwell/visits", {200, visitsAnswer("FAST-AB", 1)});
    visits.applyFilter({.plateNumber = "AB"});
    // The holder settles on the answer for "AB" while the one for "A" is still on its way.
    QVERIFY(waitFor([&] { return settled(visits); }));
    QCOMPARE(visits.value()->visits.value(0).plateNumber, QStringLiteral("FAST-AB"));
    spin(900);  // the slow answer has arrived by now
    // The late answer may change neither the loading state nor the list, and the filter must still
    // be the newer one.
    QVERIFY(!visits.isLoading());
    QCOMPARE(visits.value()->visits.value(0).plateNumber, QStringLiteral("FAST-AB"));
    QCOMPARE(visits.value()->filter.plateNumber, std::optional<QString>("AB"));
  }

  void visitsFailure() {
    Fixture f;
    // The visits decide the holder's outcome: statistics that answer normally do not hide this
    // refusal, and error_msg becomes the text of the error.
    f.stub.answer("POST", "/api/dwell/visits", {200, R"({"success": false, "error_msg": "Storage busy"})"});
    f.stub.answer("POST", "/api/dwell/stats", {200, R"({"success": true, "content": {}})"});
    DwellVisitsNotifier visits(f.options());
    QVERIFY(waitFor([&] { return settled(visits); }));
    QVERIFY(visits.hasError());
    QCOMPARE(visits.error()->displayText(), QStringLiteral("Exception: Storage busy"));
  }

  void exportRequestAndFile() {
    Fixture f;
    QTemporaryDir home;
    // Neither level of this path exists yet, so the service has to create both before it saves.
    const QString downloads = home.path() + "/Downloads/deeper";
    f.stub.answer("POST", "/api/dwell/export", {200, "%PDF-1.4 report", {{"Content-Type", "application/pdf"}}});
    DwellExportService service(f.client, SystemClock::instance(), [&] { return Result<QString>(downloads); });

    // The list shows page 4 of a camera and plate: the report starts at the first visit.
    const DwellFilter shown = DwellFilter{}.copyWith({.cameraId = 2, .plateNumber = "AB", .offset = 150});
    std::optional<Result<QString>> saved;
    service.exportVisits(shown, "pdf", nullptr, [&](Result<QString> r) { saved = r; });
    QVERIFY(waitFor([&] { return saved.has_value(); }));
    QVERIFY2(saved->ok(), saved->ok() ? "" : qPrintable(saved->error()->displayText()));
    const StubRequest sent = requestsTo(f.stub, "/api/dwell/export").value(0);
    // The camera and plate come from the filter shown, but its paging does not: limit 50 and
    // offset 150 become 5000 and 0.
    QCOMPARE(bodyOf(sent), QJsonObject({{"camera_id", 2}, {"plate_number", "AB"}, {"limit", 5000}, {"offset", 0},
                                        {"format", "pdf"}}));
    QCOMPARE(sent.header("Accept"), QByteArray("application/pdf"));
    // Only the prefix is compared, since the rest of the name depends on the system clock.
    QVERIFY(QFileInfo(saved->value()).fileName().startsWith("korvane_dwell_"));
    QVERIFY(saved->value().startsWith(downloads + "/"));
    QFile file(saved->value());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("%PDF-1.4 report"));

    // A refused request writes nothing.
    f.stub.answer("POST", "/api/dwell/export", {422, R"({"detail": [{"loc": ["body", "format"], "msg": "bad"}]})"});
    // Without the reset the wait would end at once on the result of the first export.
    saved.reset();
    service.exportVisits(shown, "csv", nullptr, [&](Result<QString> r) { saved = r; });
    QVERIFY(waitFor([&] { return saved.has_value(); }));
    QVERIFY(!saved->ok());
    QCOMPARE(requestsTo(f.stub, "/api/dwell/export").last().header("Accept"), QByteArray("text/csv"));
    // The one file is the pdf from the first export. Hidden files are listed too, so a leftover
    // partial file would be counted.
    QCOMPARE(QDir(downloads).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A folder that cannot be made fails before any request.
    QFile blocker(home.path() + "/file");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The callback itself succeeds but names a regular file, so the failure comes from the step
    // that prepares the folder.
    DwellExportService blocked(f.client, SystemClock::instance(), [&] { return Result<QString>(home.path() + "/file"); });
    const auto before = f.stub.requests().size();
    saved.reset();
    blocked.exportVisits(shown, "csv", nullptr, [&](Result<QString> r) { saved = r; });
    // There is no wait here: the callback must have run before exportVisits() returns.
    QVERIFY(saved.has_value() && !saved->ok());
    // Gives a request sent by mistake time to reach the stub before the counts are compared.
    spin(50);
    QCOMPARE(f.stub.requests().size(), before);
  }
};

QTEST_GUILESS_MAIN(DwellStateTest)
#include "dwell_state_test.moc"
