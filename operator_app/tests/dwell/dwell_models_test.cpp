// Dwell records and the report-file helper: readers with their defaults and
// type errors, dates kept in their own clock digits, the filter body and its
// copies, page counts from the total, and report files that never replace
// another file.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include "core/report_files.h"
#include "features/dwell/dwell_models.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// Checks the dwell records, the filter, the paging arithmetic and ReportFiles without a network.
// JSON literals pass through obj() into the fromJson readers, where missing fields take defaults
// and wrong types throw RecordException, while an unreadable date only leaves its field empty. A
// literal that does not parse becomes an empty object, so a typo in one looks like missing fields.
// The file cases work in temporary folders and call saveNow() from one thread and from several,
// then save() with a callback that needs the event loop.
QJsonObject obj(const char* json) { return QJsonDocument::fromJson(json).object(); }

// Gives the same time on every call, so a generated timestamp can be compared with a fixed text.
// steadyNow() stays at the clock's epoch and cannot measure elapsed time.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(QDateTime t) : t_(std::move(t)) {}
  QDateTime now() const override { return t_; }
  std::chrono::steady_clock::time_point steadyNow() const override { return {}; }

 private:
  QDateTime t_;
};

// The text the records hold when the server sent no formatted duration.
const QString kDash = QStringLiteral("\u2014");

}  // namespace

class DwellModelsTest : public QObject {
  Q_OBJECT

 private slots:
  void visitReadsServerObjectAndDefaults() {
    const DwellVisit v = DwellVisit::fromJson(obj(R"({
      "plate_number": "AB12CD", "camera_id": 3, "camera_name": "Gate", "camera_location": null,
      "entry_time": "2025-03-10T08:00:00+00:00", "exit_time": "2025-03-10T09:30:00+00:00",
      "dwell_seconds": 5400, "dwell_formatted": "1h 30m 0s", "entry_log_id": "g1", "exit_log_id": "g2",
      "is_active": false})"));
    QCOMPARE(v.plateNumber, QStringLiteral("AB12CD"));
    QCOMPARE(v.cameraName, QStringLiteral("Gate"));
    QVERIFY(!v.cameraLocation);
    // The expected digits are those in the JSON. Converting to local time would make this depend
    // on the machine's time zone.
    QCOMPARE(v.entryTime->toString("MMM d, HH:mm"), QStringLiteral("Mar 10, 08:00"));
    QCOMPARE(v.exitTime->toString("MMM d, HH:mm"), QStringLiteral("Mar 10, 09:30"));
    QCOMPARE(*v.dwellFormatted, QStringLiteral("1h 30m 0s"));
    QVERIFY(!v.isActive);

    // An empty object is a valid record: the plate becomes an empty text, the optional fields stay
    // unset and the visit counts as not active.
    const DwellVisit empty = DwellVisit::fromJson({});
    QCOMPARE(empty.plateNumber, QString());
    QVERIFY(!empty.entryTime && !empty.exitTime && !empty.dwellFormatted && !empty.isActive);

    const ActiveVehicle a = ActiveVehicle::fromJson(obj(R"({"plate_number": "OPEN1", "camera_name": "Dock"})"));
    QCOMPARE(a.dwellFormatted, kDash);
    QVERIFY(!a.entryTime);

    // A null average reads as 0.0, while the server's own text "active" is kept as sent. The dash
    // appears only when the text is absent.
    const DwellStats none = DwellStats::fromJson(obj(R"({"total_visits": 0, "unique_plates": 0, "avg_dwell": null,
      "avg_dwell_formatted": "active", "min_dwell_formatted": "active", "max_dwell_formatted": "active"})"));
    QCOMPARE(none.avgDwellFormatted, QStringLiteral("active"));
    QCOMPARE(none.avgDwell, 0.0);
    QCOMPARE(DwellStats::fromJson({}), DwellStats());
    QCOMPARE(DwellStats().avgDwellFormatted, kDash);
    const DwellStats s = DwellStats::fromJson(obj(R"({"total_visits": 4, "avg_dwell": 2307.5, "max_dwell": 5400})"));
    QCOMPARE(s.totalVisits, 4);
    QCOMPARE(s.avgDwell, 2307.5);
    QCOMPARE(s.maxDwell, qint64(5400));
  }

  void wrongTypesFailTheRead_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("record");  // 0 visit, 1 vehicle, 2 stats
    QTest::newRow("plate number") << QByteArray(R"({"plate_number": 12})") << 0;
    QTest::newRow("is_active text") << QByteArray(R"({"is_active": "yes"})") << 0;
    // A fraction is refused where a whole number is expected; it is not cut to 1.
    QTest::newRow("camera_id real") << QByteArray(R"({"camera_id": 1.5})") << 0;
    QTest::newRow("exit_log_id number") << QByteArray(R"({"exit_log_id": 7})") << 0;
    QTest::newRow("vehicle dwell text") << QByteArray(R"({"dwell_formatted": 30})") << 1;
    QTest::newRow("vehicle dwell_seconds text") << QByteArray(R"({"dwell_seconds": "30"})") << 1;
    QTest::newRow("stats total text") << QByteArray(R"({"total_visits": "4"})") << 2;
    QTest::newRow("stats min real") << QByteArray(R"({"min_dwell": 2.5})") << 2;
  }
  void wrongTypesFailTheRead() {
    QFETCH(QByteArray, json);
    QFETCH(int, record);
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    try {
      // Only the chosen reader runs. If it accepts the bad value, control falls through to QFAIL;
      // if it throws, the handler checks the text of the error.
      if (record == 0) DwellVisit::fromJson(o);
      if (record == 1) ActiveVehicle::fromJson(o);
      if (record == 2) DwellStats::fromJson(o);
      QFAIL("read did not fail");
    } catch (const RecordException& e) {
      QVERIFY(e.displayText().startsWith(QStringLiteral("Exception: type error")));
    }
  }

  void parseDate_data() {
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("shown");  // "MMM d, HH:mm:ss.zzz" of the result, empty for none
    QTest::addColumn<int>("spec");       // Qt::TimeSpec of the result
    QTest::newRow("server offset") << QJsonValue("2025-03-10T23:59:58+00:00") << "Mar 10, 23:59:58.000" << int(Qt::UTC);
    // A text without an offset is taken as UTC, not as local time.
    QTest::newRow("blank for T") << QJsonValue("2025-03-10 07:05:00") << "Mar 10, 07:05:00.000" << int(Qt::UTC);
    QTest::newRow("Z with ms") << QJsonValue("2025-03-10T07:05:00.250Z") << "Mar 10, 07:05:00.250" << int(Qt::UTC);
    // Digits beyond milliseconds are cut, so .123456 becomes .123.
    QTest::newRow("microseconds") << QJsonValue("2025-03-10T07:05:00.123456+00:00") << "Mar 10, 07:05:00.123" << int(Qt::UTC);
    // Another offset is converted: 10:00 at +02:00 is shown as 08:00 in UTC.
    QTest::newRow("other offset in UTC") << QJsonValue("2025-03-10T10:00:00+02:00") << "Mar 10, 08:00:00.000" << int(Qt::UTC);
    QTest::newRow("number") << QJsonValue(1741593600) << "" << 0;
    QTest::newRow("text") << QJsonValue("yesterday") << "" << 0;
    QTest::newRow("bad month") << QJsonValue("2025-13-10T08:00:00") << "" << 0;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "" << 0;
  }
  void parseDate() {
    QFETCH(QJsonValue, value);
    QFETCH(QString, shown);
    QFETCH(int, spec);
    const auto dt = DwellVisit::_parseDate(value);
    // Rows that expect no date stop here, so the 0 in their spec column is never compared.
    if (shown.isEmpty()) {
      QVERIFY(!dt);
      return;
    }
    QVERIFY(dt);
    QCOMPARE(dt->toString("MMM d, HH:mm:ss.zzz"), shown);
    QCOMPARE(int(dt->timeSpec()), spec);
    // An unreadable date never fails the record.
    QVERIFY(!DwellVisit::fromJson(obj(R"({"entry_time": 17, "exit_time": "soon"})")).entryTime);
  }

  void filterBodyAndCopies() {
    DwellFilter f;
    QCOMPARE(f.toJson(), obj(R"({"limit": 50, "offset": 0})"));
    // The optional now holds a value, but a null text counts as no plate and the key stays out of
    // the body.
    f.plateNumber = QString();
    QCOMPARE(f.toJson(), obj(R"({"limit": 50, "offset": 0})"));

    const QDateTime start(QDate(2025, 3, 3), QTime(0, 0));
    const QDateTime end(QDate(2025, 3, 5), QTime(0, 0));
    DwellFilter full = f.copyWith({.cameraId = 7, .plateNumber = "AB", .startDate = start, .endDate = end});
    // Dates are written as their own clock digits with milliseconds and no offset, so the body is
    // the same in any time zone.
    QCOMPARE(full.toJson(), obj(R"({"camera_id": 7, "plate_number": "AB", "start_date": "2025-03-03T00:00:00.000",
                                   "end_date": "2025-03-05T00:00:00.000", "limit": 50, "offset": 0})"));

    // Paging, then any change back to the first page.
    DwellFilter paged = full.copyWith({.offset = 100});
    QCOMPARE(paged.offset, 100);
    QCOMPARE(paged.cameraId, std::optional<int>(7));
    // copyWith() does not carry the offset over: 100 falls back to 0 even when no argument is
    // given. A caller that wants to stay on a page must pass the offset again.
    QCOMPARE(paged.copyWith({.plateNumber = "ABC"}).offset, 0);
    QCOMPARE(paged.copyWith().offset, 0);

    // A clear flag wins over a value in the same call, so camera 9 is dropped. The offset of 100
    // goes as well, which leaves only the default limit.
    const DwellFilter cleared = paged.copyWith({.cameraId = 9, .clearCameraId = true, .clearPlate = true, .clearDates = true});
    QCOMPARE(cleared, (DwellFilter{.limit = 50}));
    // Changing one end of the range keeps the other; only clearDates removes both.
    const DwellFilter onlyEnd = full.copyWith({.endDate = start});
    QCOMPARE(onlyEnd.startDate, std::optional<QDateTime>(start));
    QCOMPARE(onlyEnd.endDate, std::optional<QDateTime>(start));
  }

  void pagesCountFromTheTotal_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("previous");
    QTest::addColumn<bool>("next");
    // No visits still make one page, so the current page never exceeds the page count.
    QTest::newRow("none") << 0 << 0 << 1 << 1 << false << false;
    QTest::newRow("one full page") << 50 << 0 << 1 << 1 << false << false;
    // Pages are the total over the limit of 50, rounded up: 51 visits need 2 pages.
    QTest::newRow("one more") << 51 << 0 << 2 << 1 << false << true;
    // 120 visits make 3 pages, and offset 50 is page 50 / 50 + 1 = 2, with a neighbour on both
    // sides.
    QTest::newRow("middle") << 120 << 50 << 3 << 2 << true << true;
    QTest::newRow("last") << 120 << 100 << 3 << 3 << true << false;
    // 500000 / 50 would be 10000 pages, one more than the cap lets through.
    QTest::newRow("capped") << 500000 << 0 << 9999 << 1 << false << true;
  }
  void pagesCountFromTheTotal() {
    QFETCH(int, total);
    QFETCH(int, offset);
    DwellVisitsState s;
    s.total = total;
    s.count = 50;  // the page length plays no part
    s.filter.offset = offset;
    QTEST(s.totalPages(), "pages");
    QTEST(s.currentPage(), "page");
    QTEST(s.hasPrevious(), "previous");
    QTEST(s.hasNext(), "next");
  }

  void timestampIsLocalTimeWithFileSafeSeparators() {
    FixedClock clock(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678)));
    // The 678 ms are dropped, so two reports within one second share a stamp. That is why saving
    // has to number the names.
    QCOMPARE(ReportFiles::_generateTimestamp(clock), QStringLiteral("2026-01-02_03-04-05"));
  }

  void downloadsFolderIsThePlatformsAndIsCreated() {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QDir().mkpath(home.path() + "/config");
    QFile dirs(home.path() + "/config/user-dirs.dirs");
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    // QStandardPaths reads this file on Linux desktops and expands $HOME, so the temporary HOME
    // decides where the folder ends up.
    dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Fetched/Reports\"\n");
    // Closing flushes the line to disk before the lookup reads the file.
    dirs.close();

    const Result<QString> folder = ReportFiles::_getDownloadsDirectory();
    // The environment belongs to the whole process. It is put back before the result is checked,
    // because a failing QVERIFY returns at once and later tests would then use the temporary home.
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    // The condition is repeated inside the message so that error() is not dereferenced when the
    // result is a success.
    QVERIFY2(folder.ok(), folder.ok() ? "" : qPrintable(folder.error()->displayText()));
    QCOMPARE(folder.value(), home.path() + "/Fetched/Reports");
    // Neither Fetched nor Reports existed before the call, so the parents must be created too.
    QVERIFY(QFileInfo(folder.value()).isDir());

    // A file where the folder should be is a clear failure.
    QFile blocker(home.path() + "/blocked");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Result<QString> bad = ReportFiles::ensureFolder(home.path() + "/blocked");
    QVERIFY(!bad.ok());
    QVERIFY(bad.error()->displayText().startsWith("Exception: Cannot create the folder"));
  }

  void reportsNeverReplaceEachOther() {
    QTemporaryDir dir;
    const QString stem = "korvane_dwell_2026-01-02_03-04-05";
    const auto first = ReportFiles::saveNow(dir.path(), stem, "csv", "one");
    const auto second = ReportFiles::saveNow(dir.path(), stem, "csv", "two");
    const auto other = ReportFiles::saveNow(dir.path(), stem, "pdf", "three");
    QVERIFY(first.ok() && second.ok() && other.ok());
    QCOMPARE(QFileInfo(first.value()).fileName(), stem + ".csv");
    // The second report with the same stem and extension gets a number. The pdf below keeps the
    // plain name, since numbering is separate for each extension.
    QCOMPARE(QFileInfo(second.value()).fileName(), stem + "_2.csv");
    QCOMPARE(QFileInfo(other.value()).fileName(), stem + ".pdf");
    QFile f(first.value());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("one"));
    // No partial files are left beside them.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);

    // Many writers in the same second: every one gets its own file.
    std::vector<std::thread> writers;
    // Atomic because the writers count at the same time. They only count; the checks run on the
    // test's thread after the joins.
    std::atomic<int> ok{0};
    // All eight ask for the same name. Looking for a free name and then creating it in a separate
    // step could let two writers pick the same one, and fewer than eight files would remain.
    for (int i = 0; i < 8; ++i)
      writers.emplace_back([&, i] {
        if (ReportFiles::saveNow(dir.path(), "same", "pdf", QByteArray(100000, char('a' + i))).ok()) ++ok;
      });
    for (auto& w : writers) w.join();
    QCOMPARE(ok.load(), 8);
    QCOMPARE(QDir(dir.path()).entryList({"same*.pdf"}, QDir::Files).size(), 8);

    // The asynchronous form answers on the application's thread.
    std::optional<Result<QString>> saved;
    QObject context;
    // The callback needs the event loop, which waitFor() keeps running. The plain name and _2 are
    // already taken for this stem, so the file becomes _3.
    ReportFiles::save(dir.path(), stem, "csv", "four", &context, [&](Result<QString> r) { saved = r; });
    QVERIFY(waitFor([&] { return saved.has_value(); }));
    QCOMPARE(QFileInfo(saved->value()).fileName(), stem + "_3.csv");

    // An unwritable folder fails and leaves nothing.
    const auto missing = ReportFiles::saveNow(dir.path() + "/nope", stem, "csv", "x");
    QVERIFY(!missing.ok());
  }
};

QTEST_GUILESS_MAIN(DwellModelsTest)
#include "dwell_models_test.moc"
