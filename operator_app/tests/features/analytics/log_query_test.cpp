// The detection-log records, the query holder and the filter bar without a
// server: row reading (null and unread confidences, odd rows), request
// bodies of the quick periods at a fixed time, paging values, overlapping
// queries, the step back from a page past the end, the typing pause, and a
// filter bar built again over a holder that already filters.
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

#include "features/analytics/analytics_state.h"
#include "features/analytics/export_dialog.h"
#include "features/analytics/filter_bar.h"
#include "features/analytics/log_table.h"
#include "features/analytics/fixed_clock.h"
#include "support/manual_scheduler.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// Confidence is a QJsonValue so that a test can pass JSON null as well as a number; the fields a
// test does not choose are fixed.
QJsonObject row(const QString& id, const QString& plate, QJsonValue confidence, const QString& direction = "in") {
  return {{"log_id", id},           {"camera_id", 1},           {"camera_name", "Gate"},
          {"camera_location", QJsonValue()}, {"plate_number", plate}, {"confidence", confidence},
          {"direction", direction}, {"image_paths", QJsonArray()}, {"plate_image_path", QJsonValue()},
          {"timestamp", "2026-03-10 08:00:00"}, {"user_id", 1}};
}

QJsonObject page(const QJsonArray& logs, int total, int offset = 0) {
  return {{"logs", logs}, {"total", total}, {"limit", 10}, {"offset", offset}};
}

// Queries held until the test answers them, in any order.
struct FakeServer {
  struct Pending {
    QJsonObject body;
    ApiService::Callback done;
  };
  // pending holds only the queries still open, oldest first, while bodies keeps every request, so
  // bodies.last() is the newest one even after it has been answered.
  QList<Pending> pending;
  QList<QJsonObject> bodies;
  // The returned function captures this, so the tests declare the FakeServer before the notifier
  // that uses it.
  AnalyticsNotifier::Query query() {
    return [this](const QJsonObject& body, QObject*, ApiService::Callback done) {
      bodies << body;
      pending << Pending{body, std::move(done)};
    };
  }
  // The entry leaves the list before its callback runs, so the callback may queue a new query at
  // once. Later entries move down: after answer(1) the older query is still at index 0.
  void answer(int i, Result<QJsonObject> r) { pending.takeAt(i).done(std::move(r)); }
};

// The odd seconds and milliseconds show whether a period's end carries the full time or a rounded
// one.
const QDateTime kNow(QDate(2026, 3, 15), QTime(14, 30, 5, 250), Qt::UTC);  // the stamps' clock

}  // namespace

// The class has no members of its own; each test builds the server, clock and holder it needs, so
// their order does not matter.
class LogQueryTest : public QObject {
  Q_OBJECT

 private slots:
  void rowsReadWithoutConfidenceAndOddRowsLeftOut() {
    QJsonArray logs;
    logs << row("a", "AB12", 0.934) << row("b", "UNREADABLE", QJsonValue()) << row("c", "UNREADABLE", 0.0)
         << row("d", "CD34", 0.5, "OUT");
    QJsonObject odd = row("e", "EF56", 0.8);
    // A row without its time and an element that is no object are the two that reading leaves out;
    // the other four remain.
    odd.remove("timestamp");
    logs << odd << QJsonValue("not a row");
    Result<LogQueryResponse> r = LogQueryResponse::fromJson(page(logs, 6));
    QVERIFY(r.ok());
    QCOMPARE(r.value().logs.size(), 4);
    QCOMPARE(r.value().skippedRows, 2);
    const LogEntry& a = r.value().logs[0];
    QCOMPARE(a.confidencePercentage(), QStringLiteral("93.4%"));
    QCOMPARE(a.directionDisplay(), QStringLiteral("IN"));
    // Row 1 has a null confidence and row 2 an unreadable plate with 0.0. Both count as not read
    // and show a dash, not "0.0%".
    for (int i : {1, 2}) {
      QVERIFY(!r.value().logs[i].confidence);
      QCOMPARE(r.value().logs[i].confidencePercentage(), QStringLiteral("\u2014"));
    }
    // The unread rows stay out of the average: (0.934 + 0.5) / 2.
    const LogPageFigures f = LogPageFigures::of(r.value().logs);
    QVERIFY(f.averageConfidence);
    QCOMPARE(QString::number(*f.averageConfidence * 100, 'f', 1), QStringLiteral("71.7"));
    // The two unread rows share the text UNREADABLE and count as one plate beside AB12 and CD34.
    // They do count in the direction figures, and "OUT" in capitals is read as out.
    QCOMPARE(f.uniquePlates, 3);
    QCOMPARE(f.in, 3);
    QCOMPARE(f.out, 1);
    // With no confidence on the page there is nothing to divide by, so the average is absent and
    // not zero.
    QCOMPARE(LogPageFigures::of({r.value().logs[1]}).averageConfidence, std::nullopt);

    // The page itself must be readable.
    QVERIFY(!LogQueryResponse::fromJson({{"logs", QJsonArray()}, {"total", "7"}, {"limit", 10}, {"offset", 0}}).ok());
    // An odd row costs only itself, but a wrong type at page level, such as a total sent as text
    // or logs sent as an object, fails the whole answer.
    QVERIFY(!LogQueryResponse::fromJson({{"logs", QJsonObject()}, {"total", 0}, {"limit", 10}, {"offset", 0}}).ok());
  }

  void requestBodiesOfThePeriods_data() {
    QTest::addColumn<int>("period");
    QTest::addColumn<QJsonObject>("body");
    QTest::newRow("today") << int(QuickFilter::today)
                           << QJsonObject{{"day", "2026-03-15T00:00:00.000"}, {"limit", 10}, {"offset", 0}};
    QTest::newRow("yesterday") << int(QuickFilter::yesterday)
                               << QJsonObject{{"day", "2026-03-14T00:00:00.000"}, {"limit", 10}, {"offset", 0}};
    // The start is midnight seven days back, 15 less 7, and the end is the present moment to the
    // millisecond, not the end of the day.
    QTest::newRow("last7") << int(QuickFilter::last7Days)
                           << QJsonObject{{"start_date", "2026-03-08T00:00:00.000"},
                                          {"end_date", "2026-03-15T14:30:05.250"},
                                          {"limit", 10},
                                          {"offset", 0}};
    // Fifteen days back from 15 March is 28 February, and fifteen more is the 13th.
    QTest::newRow("last30") << int(QuickFilter::last30Days)
                            << QJsonObject{{"start_date", "2026-02-13T00:00:00.000"},
                                           {"end_date", "2026-03-15T14:30:05.250"},
                                           {"limit", 10},
                                           {"offset", 0}};
    // Month periods go out as numbers, not as a start and an end date.
    QTest::newRow("thisMonth") << int(QuickFilter::thisMonth)
                               << QJsonObject{{"month", 3}, {"year", 2026}, {"limit", 10}, {"offset", 0}};
    QTest::newRow("lastMonth") << int(QuickFilter::lastMonth)
                               << QJsonObject{{"month", 2}, {"year", 2026}, {"limit", 10}, {"offset", 0}};
    QTest::newRow("all") << int(QuickFilter::all) << QJsonObject{{"limit", 10}, {"offset", 0}};
  }
  void requestBodiesOfThePeriods() {
    QFETCH(int, period);
    QFETCH(QJsonObject, body);
    // The whole object is compared, so a key too many, such as a leftover date, fails as well as a
    // missing one.
    QCOMPARE(toQueryFilter(QuickFilter(period), kNow).toApiJson(), body);
  }

  // West and east of UTC, on a day and a month when the local date is not
  // the UTC date: the periods are the stamps' (UTC) days and months.
  void periodsOnTheStampsClock_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QStringList>("days");  // today, yesterday, a week back, the end of "Last 7 Days"
    QTest::addColumn<QList<int>>("months");  // this month, its year, last month, its year
    const QDateTime april(QDate(2026, 4, 1), QTime(2, 30), Qt::UTC);
    // 02:30 UTC on 1 April is still March in New York. Days counted on the local date would come
    // out one too early, and "this month" would be March.
    QTest::newRow("New York, 31 March 22:30") << april.toTimeZone(QTimeZone("America/New_York"))
        << QStringList{"2026-04-01T00:00:00.000", "2026-03-31T00:00:00.000", "2026-03-25T00:00:00.000",
                       "2026-04-01T02:30:00.000"}
        << QList<int>{4, 2026, 3, 2026};
    const QDateTime march(QDate(2026, 3, 31), QTime(20, 0), Qt::UTC);
    // The opposite case: Auckland is already in April while the stamps are in March, so the local
    // date would give one day and one month too many.
    QTest::newRow("Auckland, 1 April 09:00") << march.toTimeZone(QTimeZone("Pacific/Auckland"))
        << QStringList{"2026-03-31T00:00:00.000", "2026-03-30T00:00:00.000", "2026-03-24T00:00:00.000",
                       "2026-03-31T20:00:00.000"}
        << QList<int>{3, 2026, 2, 2026};
    const QDateTime newYear(QDate(2026, 12, 31), QTime(23, 30), Qt::UTC);
    // Here the year differs too: Tokyo has reached 2027, but this month must be December 2026.
    QTest::newRow("Tokyo, 1 January 08:30") << newYear.toTimeZone(QTimeZone("Asia/Tokyo"))
        << QStringList{"2026-12-31T00:00:00.000", "2026-12-30T00:00:00.000", "2026-12-24T00:00:00.000",
                       "2026-12-31T23:30:00.000"}
        << QList<int>{12, 2026, 11, 2026};
  }
  void periodsOnTheStampsClock() {
    QFETCH(QDateTime, now);
    QFETCH(QStringList, days);
    QFETCH(QList<int>, months);
    // Guards the data itself: a time at offset zero would pass the checks below without showing
    // that the zone is converted.
    QVERIFY(now.offsetFromUtc() != 0);
    QCOMPARE(toQueryFilter(QuickFilter::today, now).toApiJson().value("day").toString(), days[0]);
    QCOMPARE(toQueryFilter(QuickFilter::yesterday, now).toApiJson().value("day").toString(), days[1]);
    const QJsonObject week = toQueryFilter(QuickFilter::last7Days, now).toApiJson();
    QCOMPARE(week.value("start_date").toString(), days[2]);
    QCOMPARE(week.value("end_date").toString(), days[3]);
    const LogQueryFilter thisMonth = toQueryFilter(QuickFilter::thisMonth, now);
    const LogQueryFilter lastMonth = toQueryFilter(QuickFilter::lastMonth, now);
    // The additional parentheses keep the list's commas from splitting the macro's arguments.
    QCOMPARE((QList<int>{*thisMonth.month, *thisMonth.year, *lastMonth.month, *lastMonth.year}), months);
  }

  void lastMonthInJanuaryAndEmptyPlate() {
    const LogQueryFilter f = toQueryFilter(QuickFilter::lastMonth, QDateTime(QDate(2027, 1, 5), QTime(9, 0), Qt::UTC));
    // Going back from January wraps the month to 12 and takes the year down with it, from 2027 to
    // 2026.
    QCOMPARE(f.month, 12);
    QCOMPARE(f.year, 2026);
    LogQueryFilter p;
    // The plate is set but empty, and the request must leave the key out rather than ask for an
    // empty plate.
    p.plateNumber = "";
    QVERIFY(!p.toApiJson().contains("plate_number"));
    p.cameraId = 4;
    p.plateNumber = "AB";
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and not in the
    // order they were set.
    QCOMPARE(p.toApiJson().keys(), (QStringList{"camera_id", "limit", "offset", "plate_number"}));
  }

  void pagingValues() {
    AnalyticsState s;
    // Before the first response there are no pages, yet the current page is already 1.
    QCOMPARE(s.totalPages(), 0);
    QCOMPARE(s.currentPage(), 1);
    s.response = LogQueryResponse{.logs = QList<LogEntry>(5), .total = 25, .limit = 10, .offset = 20};
    s.filter.offset = 20;
    // 25 rows at 10 a page round up to 3 pages, and offset 20 is the third. Its 5 rows reach row
    // 25, so nothing follows.
    QCOMPARE(s.totalPages(), 3);
    QCOMPARE(s.currentPage(), 3);
    QVERIFY(!s.hasMore());
    // Only the filter's offset moves while the response still says 20, so the position is taken
    // from the filter: 10 and 10 rows make 20 of 25, and more follow.
    s.filter.offset = 10;
    s.response->logs = QList<LogEntry>(10);
    QVERIFY(s.hasMore());
  }

  void elapsedDaysAndConfidenceColours() {
    // Server stamps are UTC digits; whole 24-hour periods count, not dates.
    const QDateTime now(QDate(2026, 3, 15), QTime(0, 30), Qt::UTC);
    // Turns an age in seconds into a server stamp counted back from now.
    const auto stamp = [&](qint64 secondsAgo) {
      const QDateTime at = now.addSecs(-secondsAgo);
      return QDateTime(at.date(), at.time());  // the digits, read without a zone
    };
    // 23 hours before 00:30 is 01:30 on the 14th: another date, but less than one whole day ago,
    // hence "Today".
    QCOMPARE(dayText(stamp(23 * 3600), now), QStringLiteral("Today"));
    QCOMPARE(dayText(stamp(25 * 3600), now), QStringLiteral("Yesterday"));
    // 49 hours hold two whole days, and from there on the date itself is shown: 12 March at 23:30.
    QCOMPARE(dayText(stamp(49 * 3600), now), QStringLiteral("2026-03-12"));
    QCOMPARE(dayText(stamp(10 * 60), now), QStringLiteral("Today"));
    // The limits belong to the higher band: exactly 0.9 is green and exactly 0.7 orange, while
    // 0.699 falls to red.
    QCOMPARE(confidenceColour(0.9), QColor(0xFF22C55E));
    QCOMPARE(confidenceColour(0.7), QColor(0xFFFB923C));
    QCOMPARE(confidenceColour(0.699), QColor(0xFFEF4444));
  }

  void exportLimitChoices_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<QStringList>("labels");
    // A total between the fixed steps is added in its place in the order; one that equals a step,
    // as 500 does, is not listed twice.
    QTest::newRow("250") << 250 << QStringList{"100 records", "250 records", "500 records", "1000 records"};
    QTest::newRow("500") << 500 << QStringList{"100 records", "500 records", "1000 records"};
    // Past 1000 the total becomes the last entry and is labelled as all of them. That label is
    // true only up to 5000, so 12000 gets a plain "5000 records".
    QTest::newRow("4321") << 4321 << QStringList{"100 records", "500 records", "1000 records", "All (4321)"};
    QTest::newRow("5000") << 5000 << QStringList{"100 records", "500 records", "1000 records", "All (5000)"};
    // Above what the route gives: never more than 5000 on offer.
    QTest::newRow("12000") << 12000 << QStringList{"100 records", "500 records", "1000 records", "5000 records"};
  }
  void exportLimitChoices() {
    QFETCH(int, total);
    QFETCH(QStringList, labels);
    QStringList got;
    for (const auto& c : ExportDialog::limitChoices(total)) {
      got << c.second;
      QVERIFY(c.first <= 5000);
    }
    QCOMPARE(got, labels);
  }

  void newestQueryWinsAndQuickPeriodKeepsCamera() {
    FakeServer server;
    FixedClock clock(kNow);
    AnalyticsNotifier log(server.query(), clock);
    // build() sends the first query itself, so one request is already waiting at index 0.
    log.build();
    QVERIFY(log.isLoading());
    server.answer(0, page({row("a", "AB12", 0.9)}, 1));
    QCOMPARE(log.status(), StateHolderBase::Status::Data);

    log.updateFilter(LogFilterUpdate::camera(7));
    // Sent while the camera query is still open: index 0 now holds the camera query and index 1
    // this one, which keeps camera 7 and adds the day.
    log.applyQuickFilter(QuickFilter::today);
    QVERIFY(log.value()->isLoading);
    QCOMPARE(server.bodies.last(), (QJsonObject{{"camera_id", 7}, {"day", "2026-03-15T00:00:00.000"}, {"limit", 10},
                                               {"offset", 0}}));
    // The newer answer arrives first; the older one must not replace it.
    server.answer(1, page({row("t", "TODAY1", 0.9)}, 1));
    QCOMPARE(log.value()->logs().at(0).logId, QStringLiteral("t"));
    QCOMPARE(log.value()->period, QuickFilter::today);
    // The late answer has two rows against the one on show, so it would be noticed if it got
    // through.
    server.answer(0, page({row("c", "CAM7", 0.9), row("d", "CAM7", 0.9)}, 2));
    QCOMPARE(log.value()->logs().size(), 1);
    QCOMPARE(log.value()->logs().at(0).logId, QStringLiteral("t"));
    QCOMPARE(log.value()->filter.day, QDateTime(QDate(2026, 3, 15), QTime(0, 0), Qt::UTC));

    // A range after "Today": the range and no day; a backwards range is swapped.
    log.updateFilter(LogFilterUpdate::range(QDateTime(QDate(2026, 3, 9), QTime(0, 0), Qt::UTC),
                                            QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC)));
    // The day that "Today" had set is gone, since a request carries one kind of period, and the
    // 9th and the 2nd have changed places. Camera 7 stays.
    QCOMPARE(server.bodies.last(), (QJsonObject{{"camera_id", 7}, {"start_date", "2026-03-02T00:00:00.000"},
                                               {"end_date", "2026-03-09T00:00:00.000"}, {"limit", 10},
                                               {"offset", 0}}));
    server.answer(0, page({}, 0));
    // A range chosen by hand is no quick period, so the mark for "Today" is dropped.
    QCOMPARE(log.value()->period, std::nullopt);
  }

  void failureThenRefreshAndStepBackFromPastTheEnd() {
    FakeServer server;
    FixedClock clock(kNow);
    AnalyticsNotifier log(server.query(), clock);
    log.build();
    server.answer(0, plainError("boom"));
    // After a failed first query the holder still has a value, with the error text and no rows, so
    // the checks can read it like a normal page.
    QCOMPARE(log.value()->error, QStringLiteral("Exception: boom"));
    QCOMPARE(log.value()->total(), 0);
    const QJsonObject failed = server.bodies.last();
    log.refresh();
    // A refresh repeats the failed request with the same body, offset included.
    QCOMPARE(server.bodies.last(), failed);
    QJsonArray ten;
    for (int i = 0; i < 10; ++i) ten << row(QString::number(i), "P", 0.9);
    // A total of 30 makes three pages, so the two calls to loadNextPage() move the offset to 10
    // and then to 20.
    server.answer(0, page(ten, 30));
    log.loadNextPage();
    server.answer(0, page(ten, 30, 10));
    log.loadNextPage();
    QCOMPARE(server.bodies.last().value("offset").toInt(), 20);
    // Rows went away meanwhile: page 3 is empty, the total now 14, so the
    // holder asks for page 2 instead of showing an empty page.
    server.answer(0, page({}, 14, 20));
    // The new query was sent from within the callback of the empty answer. With 14 rows the last
    // page starts at offset 10, which is what it asks for.
    QCOMPARE(server.pending.size(), 1);
    QCOMPARE(server.bodies.last().value("offset").toInt(), 10);
    QJsonArray four;
    for (int i = 0; i < 4; ++i) four << row(QString::number(i), "P", 0.9);
    server.answer(0, page(four, 14, 10));
    QCOMPARE(log.value()->currentPage(), 2);
    QCOMPARE(log.value()->totalPages(), 2);
    QVERIFY(!log.value()->isLoading);
    // Paging ends where the rows end.
    log.loadNextPage();
    QCOMPARE(server.pending.size(), 0);
  }

  void threeQuickKeysMakeOneSearchAndClearCancels() {
    ManualScheduler scheduler;
    FixedClock clock(kNow);
    FilterBar bar(scheduler, clock);
    QStringList searches;
    bar.onPlateSearch = [&](const QString& t) { searches << t; };
    int cleared = 0;
    bar.onClear = [&] { ++cleared; };
    // isHidden() reads the widget's own hide flag and so works here, where the bar is never shown;
    // isVisible() would be false for every child.
    QVERIFY(!bar.clearButton()->isHidden());
    QVERIFY(bar.rangeButton()->isHidden());
    QTest::keyClicks(bar.plateField(), "A");
    scheduler.advance(std::chrono::milliseconds(300));
    QTest::keyClicks(bar.plateField(), "B");
    scheduler.advance(std::chrono::milliseconds(300));
    QTest::keyClicks(bar.plateField(), "C");
    // The keys fall at 0, 300 and 600 ms, and each restarts the pause of 500 ms. The search is due
    // at 1100: 499 ms after the last key there is none, and one more brings a single search for
    // the whole text.
    scheduler.advance(std::chrono::milliseconds(499));
    QVERIFY(searches.isEmpty());
    scheduler.advance(std::chrono::milliseconds(1));
    QCOMPARE(searches, QStringList{"ABC"});

    QTest::keyClicks(bar.plateField(), "D");
    // Clearing also drops the search that "D" had started; the 2000 ms below is far beyond the
    // pause, so a timer left running would show up as another entry.
    bar.clear();
    scheduler.advance(std::chrono::milliseconds(2000));
    QCOMPARE(searches, QStringList{"ABC"});
    QCOMPARE(cleared, 1);
    QVERIFY(bar.clearButton()->isHidden());
    QCOMPARE(bar.periodMenu()->currentText(), QStringLiteral("Custom Range"));
    QCOMPARE(bar.rangeButton()->text(), QStringLiteral("Pick range"));

    // "Custom Range" asks nothing; a backwards range is shown and sent swapped.
    QList<QuickFilter> periods;
    // Set only now, so the list holds just the choices made from here on.
    bar.onQuickFilter = [&](QuickFilter q) { periods << q; };
    QList<std::pair<std::optional<QDate>, std::optional<QDate>>> ranges;
    bar.onDateRange = [&](auto s, auto e) { ranges << std::pair(s, e); };
    bar.choosePeriod(std::nullopt);
    QVERIFY(periods.isEmpty());
    bar.applyRange(QDate(2026, 3, 9), QDate(2026, 3, 1));
    QCOMPARE(ranges.last().first, QDate(2026, 3, 1));
    QCOMPARE(bar.rangeButton()->text(), QStringLiteral("03/01/2026 \u2013 03/09/2026"));
    bar.choosePeriod(QuickFilter::today);
    QVERIFY(bar.rangeButton()->isHidden());
    // A quick period forgets the range as well as hiding its button, so coming back to "Custom
    // Range" does not bring the old dates back.
    QCOMPARE(bar.selection().rangeStart, std::nullopt);
  }

  // The server refuses a plate filter past its bound (422); the field stops
  // there, whether the text is typed or pasted.
  void plateSearchStopsAtTheServersBound_data() {
    QTest::addColumn<bool>("pasted");
    QTest::newRow("typed") << false;
    QTest::newRow("pasted") << true;
  }
  void plateSearchStopsAtTheServersBound() {
    QFETCH(bool, pasted);
    ManualScheduler scheduler;
    FixedClock clock(kNow);
    FilterBar bar(scheduler, clock);
    QStringList searches;
    bar.onPlateSearch = [&](const QString& t) { searches << t; };
    // Six characters twelve times is 72, eight over the 64 the field accepts.
    const QString longText = QStringLiteral("KV7342").repeated(12);  // 72 characters
    if (pasted)
      bar.plateField()->insert(longText);
    else
      QTest::keyClicks(bar.plateField(), longText);
    // Advancing by exactly the pause is enough for the search to fire.
    scheduler.advance(FilterBar::kSearchPause);
    QCOMPARE(searches, QStringList{longText.left(64)});
    // The selection must hold the same shortened text as the search, or a bar built from it would
    // differ from the results on show.
    QCOMPARE(bar.selection().plate, longText.left(64));
  }

  void rebuiltBarShowsTheFiltersInUse() {
    FakeServer server;
    FixedClock clock(kNow);
    AnalyticsNotifier log(server.query(), clock);
    log.build();
    // Each query is answered before the next change, so the open one is always at index 0.
    server.answer(0, page({}, 0));
    log.updateFilter(LogFilterUpdate::camera(2));
    server.answer(0, page({}, 0));
    log.updateFilter(LogFilterUpdate::plate("XY"));
    server.answer(0, page({}, 0));
    // The three changes add up: camera, plate and range are all in the filter when the bar is
    // built.
    log.updateFilter(LogFilterUpdate::range(QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC),
                                            QDateTime(QDate(2026, 3, 9), QTime(0, 0), Qt::UTC)));
    server.answer(0, page({}, 0));

    ManualScheduler scheduler;
    Camera yard, gate;
    // Gate is second and has id 2, so a bar that just showed the first camera would fail the
    // check.
    yard.cameraId = 1;
    yard.name = "Yard";
    gate.cameraId = 2;
    gate.name = "Gate";
    FilterBar bar(scheduler, clock, FilterBarSelection::of(*log.value()));
    // The cameras arrive after the selection, so the bar must keep camera id 2 until there is an
    // entry to select for it.
    bar.setCameras({yard, gate});
    QCOMPARE(bar.cameraMenu()->currentText(), QStringLiteral("Gate"));
    QCOMPARE(bar.plateField()->text(), QStringLiteral("XY"));
    QCOMPARE(bar.periodMenu()->currentText(), QStringLiteral("Custom Range"));
    QCOMPARE(bar.rangeButton()->text(), QStringLiteral("03/01/2026 \u2013 03/09/2026"));

    // The quick period takes the place of the range only; the plate filter stays and must show in
    // the next bar.
    log.applyQuickFilter(QuickFilter::thisMonth);
    server.answer(0, page({}, 0));
    FilterBar again(scheduler, clock, FilterBarSelection::of(*log.value()));
    QCOMPARE(again.periodMenu()->currentText(), QStringLiteral("This Month"));
    QVERIFY(again.rangeButton()->isHidden());
    QCOMPARE(again.plateField()->text(), QStringLiteral("XY"));
  }
};

// FilterBar is a widget, so the generated main has to create a QApplication; the macro does so
// when Qt Widgets is in use.
QTEST_MAIN(LogQueryTest)
#include "log_query_test.moc"
