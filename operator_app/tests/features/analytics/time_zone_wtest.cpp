// A passage stored a minute ago, with the application west and east of UTC
// at an hour when the local date is not the UTC date, in a real window on a
// real server: the detection log lists it under "Last 7 Days" and "Today"
// with the day line "Today", and the export dialog and the dwell date range
// offer the day the rows show as today and send that day.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>

#include "features/analytics/analytics_screen.h"
#include "features/analytics/analytics_state.h"
#include "features/analytics/date_picker.h"
#include "features/analytics/filter_bar.h"
#include "features/analytics/fixed_clock.h"
#include "features/analytics/log_table.h"
#include "features/auth/register_login_screen.h"
#include "features/dashboard/dashboard_layout.h"
#include "features/dwell/dwell_dialogs.h"
#include "features/dwell/dwell_screen.h"
#include "features/dwell/dwell_state.h"
#include "features/dwell/dwell_tabs.h"
#include "support/drop_down.h"
#include "support/log_seed.h"
#include "support/screen_walk.h"
#include "support/screenshot.h"
#include "support/server_process.h"
#include "support/test_app.h"
#include "support/time_zone.h"
#include "support/wait.h"
#include "ui/app_theme.h"
#include "ui/main_window.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

const QString kUser = QStringLiteral("zones");
const QString kPassword = QStringLiteral("zones-secret");

// The whole-day form the filters send: midnight with milliseconds and no zone mark, so 1 April
// 2026 gives 2026-04-01T00:00:00.000. The comparisons are on text, so a day off by one or an added
// offset fails them.
QString dayStartText(const QDate& day) { return day.toString("yyyy-MM-dd") + QStringLiteral("T00:00:00.000"); }

// The row of the page showing this plate, or null.
QWidget* rowOf(AnalyticsScreen* screen, const QString& plate) {
  // A hidden row does not count as listed, even when it carries the plate.
  for (QWidget* row : screen->table()->rows()) {
    auto* chip = row->findChild<QLabel*>(QStringLiteral("plateChip"));
    if (chip && chip->text() == plate && row->isVisible()) return row;
  }
  return nullptr;
}

// A null row or a row without the label gives an empty text, so the comparison with "Today" fails
// plainly instead of crashing.
QString dayLineOf(QWidget* row) {
  auto* day = row ? row->findChild<QLabel*>(QStringLiteral("dayText")) : nullptr;
  return day ? day->text() : QString();
}

void choosePeriod(AnalyticsScreen* screen, const QString& label) {
  VERIFY_NO_FAULTS(chooseByClick(screen->filterBar()->periodMenu(), label, "period"));
}

}  // namespace

class TimeZoneWTest : public QObject {
  Q_OBJECT
  ServerProcess server_;
  // Id of the camera made in initTestCase; the seeded passages of both data rows refer to it, and
  // 0 means that no camera was made.
  qint64 gate_ = 0;

 private slots:
  void initTestCase() {
    QVERIFY2(server_.start(), qPrintable(server_.log()));
    // This app serves the setup alone. The account and the camera it makes stay on the shared
    // server, where the app of each data row finds them.
    TestApp setup(server_);
    QVERIFY(setup.ctx().start().ok());
    QVERIFY(waitFor([&] { return !setup.ctx().auth().isLoading(); }, 15000));
    setup.ctx().auth().ensureServiceSession();
    // Registration comes only after the service token is confirmed, so the wait must stay ahead of
    // registerUser.
    QVERIFY(waitFor([&] { return setup.ctx().auth().value() && setup.ctx().auth().value()->serviceTokenConfirmed; }, 15000));
    QVERIFY(registerUser(setup, kUser, kPassword));
    gate_ = addCamera(setup.ctx(), idleGateCamera());  // entrance "in": a passage opens a visit
    QVERIFY(gate_ != 0);
  }

  // The picker callback set in the test holds a reference to a local variable. QtTest runs cleanup
  // after each data row, also when a check returned early, so the callback is dropped before a
  // later row could call it.
  void cleanup() { setDatePicker({}); }

  // 02:30 UTC on 1 April is 22:30 on 31 March in New York, four hours behind.
  void freshPassageInEveryZone_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("utcNow");
    QTest::addColumn<QString>("plate");
    // Also a month apart: the local month is not the UTC month either.
    QTest::newRow("west: New York, the evening before")
        << QByteArray("America/New_York") << QDateTime(QDate(2026, 4, 1), QTime(2, 30), Qt::UTC) << "NYC2230";
    // 20:00 UTC on 31 March is 09:00 on 1 April in Auckland, thirteen hours ahead while daylight
    // time lasts.
    QTest::newRow("east: Auckland, the morning after")
        << QByteArray("Pacific/Auckland") << QDateTime(QDate(2026, 3, 31), QTime(20, 0), Qt::UTC) << "AKL0900";
  }

  void freshPassageInEveryZone() {
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, utcNow);
    QFETCH(QString, plate);
    // The zone is switched before the local time is computed and the app is built, because
    // toLocalTime converts with the zone in force at the call.
    ZoneGuard guard;
    guard.use(zone);
    const QDateTime local = utcNow.toLocalTime();
    // If the zone had not taken effect, both dates would agree and the checks below could pass
    // without proving anything.
    QVERIFY2(local.offsetFromUtc() != 0 && local.date() != utcNow.date(), qPrintable(local.toString(Qt::ISODate)));
    const QDate today = utcNow.date();  // the day the stored stamps of now carry

    QString error;
    // The stamp is UTC text without a zone. A minute back stays on the same UTC day in both rows:
    // 02:29:00 on 1 April and 19:59:00 on 31 March.
    const QString stored = utcNow.addSecs(-60).toString("yyyy-MM-dd HH:mm:ss");
    // Seeded before the app starts, so the first load can find it. The server keeps the passages
    // of earlier data rows, hence a separate plate for each.
    QVERIFY2(seedDetectionLog(server_, {SeedRow::passage(plate + "-1", gate_, plate, "in", stored)}, &error),
             qPrintable(error));

    // The clock stands still, which lets the end of the period be compared to the millisecond
    // below. Declared before the app and the window, it is destroyed after both.
    FixedClock clock(local);
    TestApp app(server_, QtScheduler::instance(), clock);
    MainWindow window(app.ctx());
    QVERIFY(showAtSignInPage(window, app, {1366, 768}));
    auto* auth = qobject_cast<RegisterLoginScreen*>(window.currentPage());
    QVERIFY(auth);
    QVERIFY(waitFor([&] { return !auth->showsProgressOnly(); }));
    // The page may open on registration; the toggle is clicked only then, since a click on the
    // login view would lead away from it.
    if (auth->view() != AuthView::login) QTest::mouseClick(auth->signInToggle(), Qt::LeftButton);
    QVERIFY(signIn(window, auth, kUser, kPassword));
    auto* dash = qobject_cast<DashboardLayout*>(window.currentPage());
    QVERIFY(dash);
    goTo(dash, DashboardSection::analytics);
    auto* log = dash->findChild<AnalyticsScreen*>();
    QVERIFY(log);
    AnalyticsNotifier& holder = analyticsProvider(app.ctx());
    auto settled = [&] { return waitFor([&] { return holder.value() && !holder.value()->isLoading; }, 15000); };

    // The first period: the passage of a minute ago is in it, and today's.
    QVERIFY(settled());
    QCOMPARE(log->filterBar()->periodMenu()->currentText(), QStringLiteral("Last 7 Days"));
    const QJsonObject week = holder.value()->filter.toApiJson();
    // The start is a whole day and the end is the present moment. For New York that is 25 March at
    // midnight up to 02:30 on 1 April; an end at the local 22:30 of 31 March would leave out the
    // passage stamped 02:29.
    QCOMPARE(week.value("start_date").toString(), dayStartText(today.addDays(-7)));
    QCOMPARE(week.value("end_date").toString(), utcNow.toString("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    QVERIFY2(waitFor([&] { return rowOf(log, plate) != nullptr; }), "the fresh passage is not listed");
    QCOMPARE(dayLineOf(rowOf(log, plate)), QStringLiteral("Today"));
    spin(300);
    // The slash in the zone name would act as a folder separator, so America/New_York becomes
    // America_New_York in the file name.
    QVERIFY(!saveScreenshot(&window, QStringLiteral("time_zone_last7_") + QString::fromLatin1(zone).replace('/', '_'))
                 .isEmpty());

    choosePeriod(log, "Today");
    // Waiting for the day field too matters: just after the click the holder may still carry the
    // finished week, which is not loading either.
    QVERIFY(waitFor([&] { return holder.value() && !holder.value()->isLoading && holder.value()->filter.day; }));
    QCOMPARE(holder.value()->filter.toApiJson().value("day").toString(), dayStartText(today));
    QVERIFY2(waitFor([&] { return rowOf(log, plate) != nullptr; }), "the fresh passage is not today's");
    QCOMPARE(dayLineOf(rowOf(log, plate)), QStringLiteral("Today"));
    choosePeriod(log, "This Month");
    QVERIFY(waitFor([&] { return holder.value() && !holder.value()->isLoading && holder.value()->filter.month; }));
    // The month follows the UTC day: 4 for New York, where the local calendar still says March,
    // and 3 for Auckland, where it already says April.
    QCOMPARE(holder.value()->filter.month, today.month());
    QVERIFY2(waitFor([&] { return rowOf(log, plate) != nullptr; }), "the fresh passage is not this month's");
    // Back to a single day, because the export dialog takes its first mode and day from the period
    // shown.
    choosePeriod(log, "Today");
    QVERIFY(waitFor([&] { return holder.value() && !holder.value()->isLoading && holder.value()->filter.day; }));

    // The export dialog starts on the day shown, and its pickers end on it.
    std::optional<DatePickRequest> asked;
    // Records what the picker was offered and accepts the initial day at once. The answer comes
    // within the call, so the checks after pickDay need no wait.
    setDatePicker([&](QWidget*, const DatePickRequest& request, DatePickDone done) {
      asked = request;
      done(request.initial);
    });
    log->showExportDialog();
    QVERIFY(waitFor([&] { return log->exportDialog() && log->exportDialog()->isVisible(); }));
    ExportDialog* exporting = log->exportDialog();
    QCOMPARE(exporting->mode(), ExportDialog::DateMode::day);
    QCOMPARE(exporting->choice().filter.toApiJson().value("day").toString(), dayStartText(today));
    exporting->pickDay();
    QVERIFY(asked);
    QCOMPARE(asked->initial, today);
    QCOMPARE(asked->last, today);
    QCOMPARE(exporting->choice().filter.toApiJson().value("day").toString(), dayStartText(today));
    exporting->setMode(ExportDialog::DateMode::range);
    exporting->pickRangeBound(true);
    exporting->pickRangeBound(false);
    // Only the latest request is kept, so this looks at the second bound picked.
    QCOMPARE(asked->last, today);
    const QJsonObject range = exporting->choice().filter.toApiJson();
    QCOMPARE(range.value("start_date").toString(), dayStartText(today));
    QCOMPARE(range.value("end_date").toString(), dayStartText(today));
    exporting->setMode(ExportDialog::DateMode::monthYear);
    QCOMPARE(exporting->choice().filter.year, today.year());
    exporting->cancel();

    // The dwell range: today as offered, From and To, finds the visit the
    // passage opened.
    DwellScreen* dwell = openDwell(dash);
    QVERIFY(dwell);
    dwell->dateChip()->click();
    auto* rangeDialog = shown<DwellDateRangeDialog>();
    QVERIFY(rangeDialog);
    QCOMPARE(rangeDialog->fromBounds().initial, today);
    QCOMPARE(rangeDialog->toBounds().last, today);
    // Each field opens the real picker, which is accepted untouched, so the day applied is the one
    // it preselects. The picker must be hidden before the next field is clicked, or the next
    // lookup could find the old one.
    for (QPushButton* field : {rangeDialog->fromField(), rangeDialog->toField()}) {
      field->click();
      auto* picker = shown<DwellDatePicker>();
      QVERIFY(picker);
      QCOMPARE(picker->selectedDate(), today);
      picker->accept();
      QVERIFY(waitFor([&] { return !picker->isVisible(); }));
    }
    QTest::mouseClick(rangeDialog->applyButton(), Qt::LeftButton);
    DwellVisitsNotifier& visits = dwellVisitsProvider(app.ctx());
    // Read straight after the click: Apply has to set the filter at once, while the visits arrive
    // later.
    const QJsonObject sent = visits.filter().toJson();
    QCOMPARE(sent.value("start_date").toString(), dayStartText(today));
    QCOMPARE(sent.value("end_date").toString(), dayStartText(today));
    QVERIFY(waitFor([&] { return visits.value() && !visits.isLoading(); }));
    // The table is searched anew on each poll, as its rows may follow the holder's data.
    QVERIFY2(waitFor([&] {
               const VisitsTableView* table = dwell->visitsTab()->table();
               for (int r = 0; r < table->rowCount(); ++r)
                 if (table->rowTexts(r).contains(plate)) return true;
               return false;
             }),
             "the visit of the fresh passage is not in the day's visits");
    // A range of one day still names both ends, as in "Apr 1 – Apr 1".
    QCOMPARE(dwell->dateChipText(), today.toString("MMM d") + QStringLiteral(" \u2013 ") + today.toString("MMM d"));
    spin(300);
    QVERIFY(!saveScreenshot(&window, QStringLiteral("time_zone_dwell_") + QString::fromLatin1(zone).replace('/', '_'))
                 .isEmpty());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  TimeZoneWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "time_zone_wtest.moc"
