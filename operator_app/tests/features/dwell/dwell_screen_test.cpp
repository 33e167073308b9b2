// The dwell screen against a loopback stub: the pager's texts and buttons,
// figures when the statistics fail ("—", not zeros), the error view with
// "Try Again", the filter controls' requests, the date range dialog's
// bounds, Export without data, and the camera the export dialog names.
#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "features/cameras/camera_list_state.h"
#include "features/dwell/dwell_dialogs.h"
#include "features/dwell/dwell_screen.h"
#include "features/dwell/dwell_state.h"
#include "support/api_answers.h"
#include "support/manual_scheduler.h"
#include "support/stub_http_server.h"
#include "support/tcp_proxy.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// The row count and the claimed total are separate, so a test can describe 50 rows of 120, or an
// empty page while 60 visits remain. Limit and offset are fixed at 50 and 0 whatever the request
// asked for. With active set, the exit time becomes null but the formatted dwell stays "1h 30m
// 0s".
QByteArray visitsAnswer(int onPage, int total, bool active = false) {
  QJsonArray visits;
  for (int i = 0; i < onPage; ++i)
    visits.append(QJsonObject{{"plate_number", QStringLiteral("PL%1").arg(i)},
                              {"camera_name", "Gate"},
                              {"camera_location", QJsonValue()},
                              {"entry_time", "2025-03-10T08:00:00+00:00"},
                              {"exit_time", active ? QJsonValue() : QJsonValue("2025-03-10T09:30:00+00:00")},
                              {"dwell_formatted", "1h 30m 0s"},
                              {"is_active", active}});
  return envelope({{"visits", visits}, {"count", onPage}, {"total", total}, {"limit", 50}, {"offset", 0}});
}

// The order matters: "Car Park" (id 2) comes before "Gate" (id 1), so list position and id
// disagree. A label that fell back to the first camera would read "Car Park", which the export
// dialog test looks for.
QByteArray camerasAnswer() {
  QJsonArray cameras;
  for (auto [id, name] : {std::pair{2, "Car Park"}, std::pair{1, "Gate"}})
    cameras.append(QJsonObject{{"camera_id", id}, {"user_id", 1}, {"name", name}, {"location", QJsonValue()},
                               {"rtsp_url", QStringLiteral("rtsp://cam/%1").arg(id)}, {"status", "inactive"},
                               {"state", QJsonValue()}, {"monitoring_line", QJsonArray()},
                               {"entrance_direction", QJsonValue()}, {"created_at", "2025-03-01 10:00:00"},
                               {"is_live", false}});
  return envelope({{"cameras", cameras}});
}

// A body that is not a JSON object parses to an empty one, so a later lookup gives an empty string
// or 0 and the comparison fails there, not here.
QJsonObject bodyOf(const StubRequest& r) { return QJsonDocument::fromJson(r.body).object(); }

// Matches by prefix so that a target with a query, such as "/api/dwell/active?camera_id=1", is
// counted too. The order of the stub's list is kept, which lets callers read last() as the latest
// request and index from an earlier count.
QList<StubRequest> requestsTo(const StubHttpServer& stub, const QByteArray& path) {
  QList<StubRequest> out;
  for (const auto& r : stub.requests())
    if (r.target.startsWith(path)) out.append(r);
  return out;
}

// A stub server with the routes the screen reads, and an application
// context on it whose retries wait for the test.
struct Fixture {
  // Members are destroyed in reverse order: the screen goes before the context it was built on,
  // and both go before the scheduler and the server they use.
  StubHttpServer stub;
  ManualScheduler scheduler;
  std::unique_ptr<TestApp> app;
  std::unique_ptr<DwellScreen> screen;

  // Sets the default answers and builds the context, but not the screen. A test can therefore
  // replace an answer, or the whole context, before open() sends the first request.
  Fixture() {
    stub.answer("GET", "/api/cameras", {200, camerasAnswer()});
    stub.answer("POST", "/api/dwell/visits", {200, visitsAnswer(3, 3)});
    // The figures agree with the visit rows: 5400 seconds is 90 minutes, "1h 30m 0s".
    stub.answer("POST", "/api/dwell/stats",
                {200, envelope({{"total_visits", 3}, {"unique_plates", 3}, {"avg_dwell", 5400.0},
                                {"avg_dwell_formatted", "1h 30m 0s"}})});
    stub.answer("GET", "/api/dwell/active", {200, envelope({{"vehicles", QJsonArray()}, {"count", 0}})});
    app = std::make_unique<TestApp>(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), ServiceCredentials{}, scheduler);
  }
  // Returns without waiting for answers, so the caller first sees the loading state and needs
  // settled() before checking loaded data. The screen is really shown because isVisible() on its
  // buttons would be false otherwise.
  DwellScreen& open(DwellScreenOptions options = {}) {
    screen = std::make_unique<DwellScreen>(app->ctx(), nullptr, std::move(options));
    screen->resize(1280, 800);
    screen->show();
    return *screen;
  }
  // Gives false on a timeout, hence the QVERIFY around its calls. It returns at once when nothing
  // is loading, so a call after a click relies on the click having started its load already. The
  // camera list is not covered; tests that need it wait for it separately.
  bool settled() {
    return waitFor([&] {
      return !dwellVisitsProvider(app->ctx()).isLoading() && !dwellActiveProvider(app->ctx()).isLoading();
    });
  }
};

// Makes a holder state without a server. The visits are default-constructed, since the pager is
// checked only on counts and offset, and the filter's limit keeps its default.
DwellVisitsState pageState(int total, int offset, int onPage) {
  DwellVisitsState s;
  s.visits = QList<DwellVisit>(onPage);
  s.count = onPage;
  s.total = total;
  s.filter.offset = offset;
  return s;
}

}  // namespace

class DwellScreenTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs after each test function and each data row. The openers set below capture locals of their
  // test by reference, so they have to be gone before another test opens a dialog.
  void cleanup() { setDialogOpener({}); }

  // The summary runs from offset + 1 to offset + rows on the page, and the page count is the total
  // divided by 50, rounded up. For 120 visits at offset 100 with 20 rows that gives 101 to 120 and
  // page 3 of 3.
  void pager_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("onPage");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("previous");
    QTest::addColumn<bool>("next");
    QTest::newRow("middle page") << 120 << 50 << 50 << "Showing 51\u2013100 of 120 visits" << "Page 2 of 3" << true << true;
    QTest::newRow("last page") << 120 << 100 << 20 << "Showing 101\u2013120 of 120 visits" << "Page 3 of 3" << true << false;
    QTest::newRow("one page") << 7 << 0 << 7 << "Showing 1\u20137 of 7 visits" << "Page 1 of 1" << false << false;
    // The page holds 50 of 230: four older pages stay reachable.
    QTest::newRow("first of many") << 230 << 0 << 50 << "Showing 1\u201350 of 230 visits" << "Page 1 of 5" << false << true;
  }
  // Drives the pager alone, with no screen or holder behind it, so a click can only emit the
  // wanted page and the displayed state stays as set.
  void pager() {
    QFETCH(int, total);
    QFETCH(int, offset);
    QFETCH(int, onPage);
    DwellPagination pager;
    QList<int> asked;
    connect(&pager, &DwellPagination::pageRequested, [&](int p) { asked.append(p); });
    pager.setState(pageState(total, offset, onPage));
    QTEST(pager.summaryText(), "summary");
    QTEST(pager.pageText(), "page");
    QTEST(pager.previousButton()->isEnabled(), "previous");
    QTEST(pager.nextButton()->isEnabled(), "next");
    // Clicking a disabled button does nothing, so both can be clicked in every row and only the
    // enabled ones add to the list. On the middle page this yields 1 and then 3: the first click
    // has not moved the pager off page 2.
    pager.previousButton()->click();
    pager.nextButton()->click();
    // Integer division turns the offset into a page number counted from 1: 50 / 50 + 1 is 2, and 0
    // / 50 + 1 is 1.
    const int current = offset / 50 + 1;
    QList<int> expected;
    if (pager.previousButton()->isEnabled()) expected.append(current - 1);
    if (pager.nextButton()->isEnabled()) expected.append(current + 1);
    QCOMPARE(asked, expected);
  }

  void failedStatisticsShowDashes() {
    Fixture f;
    // Replaces the fixture's answer before open(), so the first statistics request already fails.
    f.stub.answer("POST", "/api/dwell/stats", {500, R"({"detail": "stats down"})"});
    DwellScreen& s = f.open();
    // Checked before any answer has been handled: a figure that is still loading shows the dash as
    // well.
    QCOMPARE(s.figure("Total Visits"), QStringLiteral("\u2014"));
    QVERIFY(f.settled());
    // The visits show; the figures the statistics give stay unknown.
    QCOMPARE(s.visitsTab()->view(), DwellVisitsTab::View::table);
    QCOMPARE(s.visitsTab()->table()->rowCount(), 3);
    // The null camera location appears as a dash in the fourth column, and an inactive visit reads
    // "Closed".
    QCOMPARE(s.visitsTab()->table()->rowTexts(0),
             (QStringList{"PL0", "", "Gate", "\u2014", "Mar 10, 08:00", "Mar 10, 09:30", "1h 30m 0s", "Closed"}));
    for (const char* title : {"Total Visits", "Unique Plates", "Avg Dwell"})
      QCOMPARE(s.figure(title), QStringLiteral("\u2014"));
    // Read out, a "—" figure says what it is rather than a glyph.
    QStringList spoken;
    // Searches by accessible name, as a screen reader would meet the card. Comparing with a
    // one-entry list below also proves that exactly one widget carries the name.
    for (QWidget* card : s.findChildren<QWidget*>())
      if (card->accessibleName() == QLatin1String("Total Visits"))
        spoken << QAccessible::queryAccessibleInterface(card)->text(QAccessible::Description);
    QCOMPARE(spoken, QStringList{"No value"});
    // The active count comes from its own route, which did answer, so this is a real zero and not
    // an unknown figure. With nobody present the figure is not marked live.
    QCOMPARE(s.figure("Active Now"), QStringLiteral("0"));
    QVERIFY(!s.activeFigureLive());
    QCOMPARE(s.activeCounterText(), QStringLiteral("0 active"));
  }

  void visitsErrorThenTryAgain() {
    Fixture f;
    // The HTTP status is 200; it is the envelope's success flag that makes this a failure, and its
    // error_msg reaches the view.
    f.stub.answer("POST", "/api/dwell/visits", {200, R"({"success": false, "error_msg": "Storage busy"})"});
    DwellScreen& s = f.open();
    // Through the automatic retries to the error.
    QVERIFY(waitFor([&] {
      // Retries wait in the manual scheduler, so each poll releases the next one. Without this the
      // holder would stay between attempts and the wait would time out.
      f.scheduler.runNext();
      return dwellVisitsProvider(f.app->ctx()).hasError();
    }));
    QCOMPARE(s.visitsTab()->view(), DwellVisitsTab::View::error);
    QCOMPARE(s.visitsTab()->errorView()->message(), QStringLiteral("Exception: Storage busy"));
    // The statistics route still answers with 3 here, yet the figure stays unknown while the
    // visits have failed.
    QCOMPARE(s.figure("Total Visits"), QStringLiteral("\u2014"));

    // The answer is changed only after the error is reached, so the rows that follow can come only
    // from the "Try Again" request.
    f.stub.answer("POST", "/api/dwell/visits", {200, visitsAnswer(2, 2, true)});
    s.visitsTab()->errorView()->retryButton()->click();
    // Checked before the event loop runs again: the click itself must swap the error for the
    // loading view.
    QCOMPARE(s.visitsTab()->view(), DwellVisitsTab::View::skeleton);
    QVERIFY(f.settled());
    QCOMPARE(s.visitsTab()->view(), DwellVisitsTab::View::table);
    // Skips the plate and camera columns. An active visit has a null exit time, shown as a dash.
    QCOMPARE(s.visitsTab()->table()->rowTexts(1).mid(4),
             (QStringList{"Mar 10, 08:00", "\u2014", "1h 30m 0s", "Active"}));
    // Two visits are listed but the figure says 3, which shows that it is taken from the
    // statistics and not counted from the rows.
    QCOMPARE(s.figure("Total Visits"), QStringLiteral("3"));
  }

  // Any failure of a dwell query shows the tab's error view at once, while
  // the automatic retries still run behind it; a retry that succeeds shows
  // the answer.
  void failedQueryShowsTheErrorAtOnce_data() {
    QTest::addColumn<bool>("active");  // the "Active Now" tab, else "Visits"
    QTest::addColumn<int>("status");   // 0: the connection is refused
    QTest::addColumn<QString>("shows");
    QTest::newRow("visits refused as invalid") << false << 422 << "String should have at most 64 characters";
    QTest::newRow("visits without a server") << false << 0 << "TransportException";
    QTest::newRow("vehicles present, server error") << true << 500 << "TransportException";
    QTest::newRow("vehicles present without a server") << true << 0 << "TransportException";
  }
  // One body serves both tabs: the row picks the route, the method and the kind of failure, and
  // the checks after that are the same. The screen has to show the error before any scheduled
  // retry is run.
  void failedQueryShowsTheErrorAtOnce() {
    QFETCH(bool, active);
    QFETCH(int, status);
    QFETCH(QString, shows);
    Fixture f;
    const QByteArray route = active ? "/api/dwell/active" : "/api/dwell/visits";
    const QByteArray method = active ? "GET" : "POST";
    // The vehicle carries only a plate number; that is enough for the tab to leave the error and
    // show its table.
    const StubAnswer good = {200, active ? envelope({{"vehicles", QJsonArray{QJsonObject{{"plate_number", "KV7342"}}}}})
                                         : visitsAnswer(2, 2)};
    // A relay that refuses connections stands for the lost server.
    std::optional<TcpProxy> relay;
    if (status) {
      f.stub.answer(method, route,
                    {status, status == 422 ? QByteArray(R"({"detail": [{"type": "string_too_long", "loc": ["body", "plate_number"],)"
                                                        R"( "msg": "String should have at most 64 characters", "input": "X"}]})")
                                           : QByteArray(R"({"detail": "boom"})")});
    } else {
      // The context takes its base address when it is built, so it is built again on the relay's
      // port. This has to happen before open(), while no screen refers to the old context.
      relay.emplace(f.stub.port());
      f.app = std::make_unique<TestApp>(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(relay->port())),
                                        QUrl("ws://127.0.0.1:1"), ServiceCredentials{}, f.scheduler);
      // Cut before the screen exists, so that its very first request is refused.
      relay->cut();
    }
    DwellScreen& s = f.open();
    if (active) s.selectTab(DwellScreen::Tab::active);
    // The two tabs have different View enums; casting to int lets the same lambdas and comparisons
    // serve both.
    auto view = [&] { return active ? int(s.activeTab()->view()) : int(s.visitsTab()->view()); };
    auto message = [&] { return active ? s.activeTab()->errorView()->message() : s.visitsTab()->errorView()->message(); };
    const int errorView = active ? int(DwellActiveTab::View::error) : int(DwellVisitsTab::View::error);
    QVERIFY(waitFor([&] { return view() == errorView; }));
    QVERIFY(f.scheduler.pendingCount() > 0);  // the retry waits behind the error
    QVERIFY2(message().contains(shows), qPrintable(message()));

    // The next retry reaches a server that answers.
    f.stub.answer(method, route, good);
    if (relay) QVERIFY(relay->restore());
    const int tableView = active ? int(DwellActiveTab::View::table) : int(DwellVisitsTab::View::table);
    QVERIFY(waitFor([&] {
      // Runs retries by hand until the table appears. No button is clicked, so the recovery is the
      // automatic one.
      f.scheduler.runNext();
      return view() == tableView;
    }));
  }

  // The server refuses a plate filter past its bound (422): the field stops
  // there, so no such query is sent.
  void plateSearchStopsAtTheServersBound() {
    Fixture f;
    DwellScreen& s = f.open();
    QVERIFY(f.settled());
    const QString longText = QStringLiteral("KV7342").repeated(12);  // 72 characters
    // insert() makes a single edit of the whole text, as a paste would, and the field's length
    // limit cuts it. The 64 characters kept are ten full repeats, 60 characters, and then "KV73".
    s.plateField()->insert(longText);
    QVERIFY(f.settled());
    QCOMPARE(bodyOf(requestsTo(f.stub, "/api/dwell/visits").last()).value("plate_number").toString(), longText.left(64));
    QCOMPARE(s.visitsTab()->view(), DwellVisitsTab::View::table);
  }

  void controlsDriveTheHolders() {
    Fixture f;
    DwellScreen& s = f.open();
    QVERIFY(f.settled());
    // settled() does not watch the camera list, and the menu below needs its entries.
    QVERIFY(waitFor([&] { return !cameraListProvider(f.app->ctx()).isLoading(); }));
    QCOMPARE(s.cameraChipText(), QStringLiteral("All Cameras"));
    QCOMPARE(s.dateChipText(), QStringLiteral("All Dates"));
    QVERIFY(!s.clearButton()->isVisible());

    // The camera menu: "All Cameras", then the list in its order.
    s.cameraChip()->click();
    QVERIFY(s.cameraMenu());
    QStringList entries;
    for (QAction* a : s.cameraMenu()->actions()) entries << a->text();
    QCOMPARE(entries, (QStringList{"All Cameras", "Car Park", "Gate"}));
    // Entry 0 is "All Cameras" and entry 1 is "Car Park", so index 2 is "Gate", whose id is 1
    // although it is second in the list.
    s.cameraMenu()->actions().at(2)->trigger();
    QCOMPARE(s.cameraChipText(), QStringLiteral("Gate"));
    QVERIFY(f.settled());
    // Compares the whole body, so a criterion that is not set must be left out; a null or empty
    // key would fail here.
    QCOMPARE(bodyOf(requestsTo(f.stub, "/api/dwell/visits").last()),
             QJsonObject({{"camera_id", 1}, {"limit", 50}, {"offset", 0}}));
    QCOMPARE(requestsTo(f.stub, "/api/dwell/active").last().target, QByteArray("/api/dwell/active?camera_id=1"));

    // Each keystroke asks at once; the vehicles present are not asked again.
    const auto activeBefore = requestsTo(f.stub, "/api/dwell/active").size();
    const auto visitsBefore = requestsTo(f.stub, "/api/dwell/visits").size();
    QTest::keyClicks(s.plateField(), "AB");
    QVERIFY(f.settled());
    const auto visits = requestsTo(f.stub, "/api/dwell/visits");
    // Two keys must give two requests: neither may be dropped or merged with the other, even if
    // the second is typed before the first answer arrives.
    QCOMPARE(visits.size(), visitsBefore + 2);
    QCOMPARE(bodyOf(visits[visits.size() - 2]).value("plate_number").toString(), QStringLiteral("A"));
    QCOMPARE(bodyOf(visits.last()).value("plate_number").toString(), QStringLiteral("AB"));
    QCOMPARE(requestsTo(f.stub, "/api/dwell/active").size(), activeBefore);
    QCOMPARE(dwellVisitsProvider(f.app->ctx()).value()->filter.plateNumber, std::optional<QString>("AB"));

    // A range of local midnights.
    s.setDateRange(DateRange{QDate(2025, 3, 3), QDate(2025, 3, 5)});
    QCOMPARE(s.dateChipText(), QStringLiteral("Mar 3 \u2013 Mar 5"));
    QVERIFY(f.settled());
    const QJsonObject ranged = bodyOf(requestsTo(f.stub, "/api/dwell/visits").last());
    // The text has no zone suffix. The plate checked further down shows that setting a range keeps
    // the earlier criteria.
    QCOMPARE(ranged.value("start_date").toString(), QStringLiteral("2025-03-03T00:00:00.000"));
    QCOMPARE(ranged.value("end_date").toString(), QStringLiteral("2025-03-05T00:00:00.000"));
    QCOMPARE(ranged.value("plate_number").toString(), QStringLiteral("AB"));
    QVERIFY(s.clearButton()->isVisible());

    // Clear: one request without criteria, the vehicles of every camera.
    const auto beforeClear = requestsTo(f.stub, "/api/dwell/visits").size();
    s.clearButton()->click();
    QVERIFY(f.settled());
    // Clear resets the camera, the dates and the plate together. Emptying the plate field as part
    // of it must not send a request of its own, or the count would rise by more than one.
    QCOMPARE(requestsTo(f.stub, "/api/dwell/visits").size(), beforeClear + 1);
    QCOMPARE(bodyOf(requestsTo(f.stub, "/api/dwell/visits").last()), QJsonObject({{"limit", 50}, {"offset", 0}}));
    QCOMPARE(requestsTo(f.stub, "/api/dwell/active").last().target, QByteArray("/api/dwell/active"));
    QVERIFY(s.plateField()->text().isEmpty());
    QVERIFY(!s.clearButton()->isVisible());
    QCOMPARE(s.cameraChipText(), QStringLiteral("All Cameras"));

    // A plate alone makes Clear appear; emptying the field hides it again.
    QTest::keyClicks(s.plateField(), "X");
    // No wait is needed: the button follows the text of the field, not the answer.
    QVERIFY(s.clearButton()->isVisible());
    QTest::keyClick(s.plateField(), Qt::Key_Backspace);
    QVERIFY(!s.clearButton()->isVisible());
  }

  void dateRangeDialog() {
    Fixture f;
    QPointer<QDialog> opened;
    std::function<void(int)> finish;
    // Stands in for showing a dialog: it only keeps the dialog and its completion callback, and
    // the test calls the callback itself. A nested dialog overwrites both variables.
    setDialogOpener([&](QDialog* d, std::function<void(int)> done) {
      opened = d;
      finish = std::move(done);
    });
    // A fixed today makes the upper bound of the calendars the same on each run.
    DwellScreen& s = f.open({.today = [] { return QDate(2025, 6, 15); }});
    s.dateChip()->click();
    auto* dialog = qobject_cast<DwellDateRangeDialog*>(opened.data());
    QVERIFY(dialog);
    // Saved now because opening a picker replaces the shared callback with the picker's own.
    auto dialogFinish = finish;
    QVERIFY(!dialog->applyButton()->isEnabled());
    QCOMPARE(dialog->fromField()->text(), QStringLiteral("Select date"));
    // Bounds with no dates: From 2020-01-01 … today, To the same.
    QCOMPARE(dialog->fromBounds().first, QDate(2020, 1, 1));
    QCOMPARE(dialog->fromBounds().last, QDate(2025, 6, 15));

    // Picking From: the picker opens with its bounds; the day is taken.
    dialog->fromField()->click();
    auto* picker = qobject_cast<DwellDatePicker*>(opened.data());
    QVERIFY(picker);
    QCOMPARE(picker->calendar()->minimumDate(), QDate(2020, 1, 1));
    QCOMPARE(picker->calendar()->maximumDate(), QDate(2025, 6, 15));
    picker->calendar()->setSelectedDate(QDate(2025, 3, 3));
    // Plays the picker closing with its day accepted; until this call the range dialog has not
    // taken the date.
    finish(QDialog::Accepted);
    QCOMPARE(dialog->fromField()->text(), QStringLiteral("Mar 3, 2025"));
    QVERIFY(!dialog->applyButton()->isEnabled());
    // To may not start before From.
    QCOMPARE(dialog->toBounds().first, QDate(2025, 3, 3));
    dialog->toField()->click();
    picker = qobject_cast<DwellDatePicker*>(opened.data());
    picker->calendar()->setSelectedDate(QDate(2025, 3, 5));
    finish(QDialog::Accepted);
    QVERIFY(dialog->applyButton()->isEnabled());
    // The bounds now hold each other: From may go no later than the chosen To, March 5, instead of
    // today.
    QCOMPARE(dialog->fromBounds().last, QDate(2025, 3, 5));
    dialog->applyButton()->click();
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // Apply sets the dialog's result, but this opener does not forward it, so the screen learns of
    // the range only through this call.
    dialogFinish(QDialog::Accepted);
    QCOMPARE(s.dateChipText(), QStringLiteral("Mar 3 \u2013 Mar 5"));

    // Opened again it starts with the range. Clear keeps it open with no
    // dates, a dismissed picker changes nothing, and closing without Apply
    // keeps the range.
    s.dateChip()->click();
    dialog = qobject_cast<DwellDateRangeDialog*>(opened.data());
    // The reopened dialog has a new callback, and it too must be saved before the picker opens.
    dialogFinish = finish;
    QCOMPARE(dialog->toField()->text(), QStringLiteral("Mar 5, 2025"));
    dialog->clearButton()->click();
    QVERIFY(!dialog->from() && !dialog->to());
    QVERIFY(!dialog->applyButton()->isEnabled());
    dialog->fromField()->click();
    finish(QDialog::Rejected);
    QVERIFY(!dialog->from());
    dialog->reject();
    dialogFinish(QDialog::Rejected);
    QCOMPARE(s.dateChipText(), QStringLiteral("Mar 3 \u2013 Mar 5"));
  }

  void pageGoneStepsBack() {
    Fixture f;
    f.stub.answer("POST", "/api/dwell/visits", {200, visitsAnswer(50, 120)});
    DwellScreen& s = f.open();
    QVERIFY(f.settled());
    // Page 3 comes back empty with 60 visits left: page 2 is asked for once;
    // the stub's page 2 is empty too, and the steps end there.
    f.stub.answer("POST", "/api/dwell/visits", {200, visitsAnswer(0, 60)});
    const auto before = requestsTo(f.stub, "/api/dwell/visits").size();
    // Page 3 means offset 100. The answer has no rows but a total of 60, which makes two pages, so
    // the holder steps back to page 2 at offset 50.
    dwellVisitsProvider(f.app->ctx()).goToPage(3);
    QVERIFY(waitFor([&] { return requestsTo(f.stub, "/api/dwell/visits").size() == before + 2; }));
    QVERIFY(f.settled());
    // Leaves time for an unwanted third request to arrive, since a holder that kept stepping back
    // would go on to page 1.
    spin(100);
    const auto sent = requestsTo(f.stub, "/api/dwell/visits");
    QCOMPARE(sent.size(), before + 2);
    // The earlier count serves as the index of the first new request, because the list starts at
    // 0.
    QCOMPARE(bodyOf(sent[before]).value("offset").toInt(), 100);
    QCOMPARE(bodyOf(sent[before + 1]).value("offset").toInt(), 50);
    QCOMPARE(s.visitsTab()->view(), DwellVisitsTab::View::empty);
  }

  void exportWithoutData() {
    Fixture f;
    f.stub.answer("POST", "/api/dwell/visits", {200, visitsAnswer(0, 0)});
    int dialogs = 0;
    // Counts an opened dialog and disposes of it, so that a wrong opening shows up as a failed
    // count.
    setDialogOpener([&](QDialog* d, std::function<void(int)>) {
      ++dialogs;
      d->deleteLater();
    });
    DwellScreen& s = f.open();
    QVERIFY(f.settled());
    QCOMPARE(s.visitsTab()->view(), DwellVisitsTab::View::empty);
    s.exportButton()->click();
    QCOMPARE(dialogs, 0);
    QVERIFY(!AppNotification::desktopToasts().isEmpty());
    // The toast list is reached through the class, not through this screen, so the newest entry is
    // the one to read.
    QCOMPARE(AppNotification::desktopToasts().last()->message(), QStringLiteral("No data to export."));
    // Gives a wrongly sent export request time to reach the stub before the list is checked.
    spin(50);
    QVERIFY(requestsTo(f.stub, "/api/dwell/export").isEmpty());
  }

  // The summary names the camera the request sends: a camera missing from
  // the list (deleted meanwhile) is "Camera <id>", never the first camera.
  void exportDialogNamesTheFilteredCamera_data() {
    QTest::addColumn<int>("cameraId");  // 0: no camera chosen
    QTest::addColumn<QString>("label");
    QTest::newRow("all cameras") << 0 << QStringLiteral("All Cameras");
    QTest::newRow("listed camera") << 1 << QStringLiteral("Gate");
    QTest::newRow("camera missing from the list") << 7 << QStringLiteral("Camera 7");
  }
  void exportDialogNamesTheFilteredCamera() {
    QFETCH(int, cameraId);
    QFETCH(QString, label);
    Fixture f;
    QPointer<QDialog> shown;
    setDialogOpener([&](QDialog* d, std::function<void(int)>) { shown = d; });
    DwellScreen& s = f.open();
    QVERIFY(f.settled());
    QVERIFY(waitFor([&] { return !cameraListProvider(f.app->ctx()).isLoading(); }));
    // The filter is set on the holder directly because the menu offers only listed cameras and
    // could not choose id 7. A value of 0 leaves the filter untouched.
    if (cameraId) dwellVisitsProvider(f.app->ctx()).applyFilter({.cameraId = cameraId});
    QVERIFY(f.settled());
    s.exportButton()->click();
    QVERIFY(shown);
    QStringList texts;
    for (QLabel* l : shown->findChildren<QLabel*>()) texts << l->text();
    QVERIFY2(texts.contains(label), qPrintable(texts.join(" | ")));
    // "Car Park" heads the list, so its presence would betray a fallback to the first camera. It
    // is not the expected label in any row.
    if (label != "Car Park") QVERIFY2(!texts.contains("Car Park"), qPrintable(texts.join(" | ")));
    // The opener only recorded the dialog and did not take charge of it, so the test deletes it
    // while the screen still exists.
    delete shown;
  }

  // The rows cover the singular wording and verb, and the plural with a thousands separator.
  void exportDialogCountsVisits_data() {
    QTest::addColumn<int>("matching");
    QTest::addColumn<QString>("text");
    QTest::newRow("one") << 1 << QStringLiteral("1 visit matches these filters");
    QTest::newRow("several") << 1234 << QStringLiteral("1,234 visits match these filters");
  }
  void exportDialogCountsVisits() {
    QFETCH(int, matching);
    QFETCH(QString, text);
    DwellExportDialog dialog({.camera = "All Cameras", .dates = "All Dates", .plate = "Any plate",
                              .matching = matching, .folder = "/tmp"});
    // The label is found by its object name, so renaming it in the dialog breaks this lookup.
    QCOMPARE(dialog.findChild<QLabel*>("exportMatching")->text(), text);
  }
};

QTEST_MAIN(DwellScreenTest)
#include "dwell_screen_test.moc"
