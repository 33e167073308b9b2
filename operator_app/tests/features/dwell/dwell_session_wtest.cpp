// The filters a screen shows are those its data was read with, in a real
// window on a real server: a dwell screen or detection log built again (the
// section left and entered) shows the filter its holder still reads with,
// and after signing out and in through Settings every screen starts from
// its first filters and reads its data anew, so a vehicle present shows.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "features/analytics/analytics_screen.h"
#include "features/analytics/analytics_state.h"
#include "features/analytics/filter_bar.h"
#include "features/analytics/log_table.h"
#include "features/auth/register_login_screen.h"
#include "features/dashboard/dashboard_layout.h"
#include "features/dwell/dwell_screen.h"
#include "features/dwell/dwell_state.h"
#include "features/dwell/dwell_tabs.h"
#include "features/settings/setting_screen.h"
#include "support/log_seed.h"
#include "support/screen_walk.h"
#include "support/screenshot.h"
#include "support/server_process.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"
#include "ui/main_window.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

const QString kUser = QStringLiteral("sessions");
const QString kPassword = QStringLiteral("sessions-secret");
const QString kPresent = QStringLiteral("AB123");  // entered a minute ago, not left
// No passage is seeded for this plate, so filtering by it must leave both the detection log and
// the visits empty.
const QString kNobody = QStringLiteral("ZZ999");

// Rows count only while the visits tab is in its table view, so with the empty view showing the
// answer is false whatever the table object still holds.
bool visitsShow(DwellScreen* dwell, const QString& plate) {
  const VisitsTableView* table = dwell->visitsTab()->table();
  if (dwell->visitsTab()->view() != DwellVisitsTab::View::table) return false;
  for (int r = 0; r < table->rowCount(); ++r)
    if (table->rowTexts(r).contains(plate)) return true;
  return false;
}

// The plate is read from the label named "plateChip" in each row. The row must also be visible, so
// one that is still listed but hidden does not count as shown.
bool logShows(AnalyticsScreen* log, const QString& plate) {
  for (QWidget* row : log->table()->rows())
    if (auto* chip = row->findChild<QLabel*>(QStringLiteral("plateChip")); chip && chip->text() == plate && row->isVisible())
      return true;
  return false;
}

// The dwell view of the Analytics section, once shown.
DwellScreen* showDwell(DashboardLayout* dash) {
  // The search is repeated inside the wait, because the dwell screen may appear some time after
  // the click. A timeout is not reported here, so callers check the returned pointer.
  QTest::mouseClick(dash->findChild<AnalyticsSegmentedControl*>()->segment(1), Qt::LeftButton);
  DwellScreen* dwell = nullptr;
  waitFor([&] { return (dwell = dash->findChild<DwellScreen*>()) && dwell->isVisible(); });
  return dwell;
}

}  // namespace

// The two test slots run in the order they are declared and share one server, app and window. The
// second depends on the first, which leaves both holders filtered by kNobody, the state that
// signing out has to clear.
class DwellSessionWTest : public QObject {
  Q_OBJECT
  ServerProcess server_;
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<MainWindow> window_;

  // Looked up on every call rather than stored, because the window changes its page on sign-in and
  // sign-out. It is null while another page, such as the sign-in page, is current.
  DashboardLayout* dashboard() const { return qobject_cast<DashboardLayout*>(window_->currentPage()); }

  // The page may open with nothing but a progress display, so the wait comes before any click. The
  // toggle is clicked only when the page is not already on its login view.
  bool signInFromAuth() {
    auto* auth = qobject_cast<RegisterLoginScreen*>(window_->currentPage());
    if (!auth || !waitFor([&] { return !auth->showsProgressOnly(); })) return false;
    if (auth->view() != AuthView::login) QTest::mouseClick(auth->signInToggle(), Qt::LeftButton);
    return signIn(*window_, auth, kUser, kPassword);
  }

  // This says only that neither provider is loading. Callers still wait for the rows or the view
  // they expect.
  bool dwellSettled() {
    return waitFor([&] {
      return !dwellVisitsProvider(app_->ctx()).isLoading() && !dwellActiveProvider(app_->ctx()).isLoading();
    });
  }
  // Two things must hold: the provider has a value, and the loading flag inside that value is
  // down.
  bool logSettled() {
    auto& log = analyticsProvider(app_->ctx());
    return waitFor([&] { return log.value() && !log.value()->isLoading; }, 15000);
  }

 private slots:
  void initTestCase() {
    QVERIFY2(server_.start(), qPrintable(server_.log()));
    app_ = std::make_unique<TestApp>(server_);
    window_ = std::make_unique<MainWindow>(app_->ctx());
    window_->resize(1366, 768);
    QVERIFY(showActive(*window_));
    QVERIFY(app_->ctx().start().ok());
    QVERIFY(waitFor([&] { return window_->shownLocation() == "/auth"; }, 20000));
    QVERIFY(registerUser(*app_, kUser, kPassword));
    const qint64 gate = addCamera(app_->ctx(), idleGateCamera());  // entrance "in"
    QVERIFY(gate != 0);
    QString error;
    // One "in" passage with no "out" after it keeps the visit open, which the visits table and the
    // "1 active" counter rely on. It is stored before signing in, so the first read of the data
    // already finds it.
    QVERIFY2(seedDetectionLog(server_, {SeedRow::passage("p1", gate, kPresent, "in", storedTimeFromNow(-60))}, &error),
             qPrintable(error));
    QVERIFY(signInFromAuth());
  }

  // The window is built on the app's context and so goes first. The dialog opener is reset here
  // too, because a failed check in the logout test returns before that test resets it.
  void cleanupTestCase() {
    setDialogOpener({});
    window_.reset();
    app_.reset();
  }

  void screenBuiltAgainShowsItsHoldersFilter() {
    goTo(dashboard(), DashboardSection::analytics);
    auto* log = dashboard()->findChild<AnalyticsScreen*>();
    QVERIFY(log);
    QVERIFY(logSettled());
    QVERIFY(waitFor([&] { return logShows(log, kPresent); }));
    QTest::keyClicks(log->filterBar()->plateField(), kNobody);
    // Typing does not change the data at once, so the wait is for a finished state that already
    // carries the typed plate. An earlier finished state would still show the vehicle.
    QVERIFY(waitFor([&] {
      const auto& state = analyticsProvider(app_->ctx()).value();
      return state && !state->isLoading && state->filter.plateNumber == kNobody;
    }, 15000));
    QVERIFY(!logShows(log, kPresent));

    DwellScreen* dwell = showDwell(dashboard());
    QVERIFY(dwell);
    QVERIFY(dwellSettled());
    QVERIFY2(waitFor([&] { return visitsShow(dwell, kPresent); }), "the visit under way is not listed");
    QTest::keyClicks(dwell->plateField(), kNobody);
    QVERIFY(dwellSettled());
    // The end of loading alone does not prove that the typed plate was applied, so the empty view
    // is awaited as well.
    QVERIFY(waitFor([&] { return dwell->visitsTab()->view() == DwellVisitsTab::View::empty; }));

    // Left and entered: the new screens show what their holders read with.
    goTo(dashboard(), DashboardSection::cameras);
    goTo(dashboard(), DashboardSection::analytics);
    // No segment is clicked this time, so Analytics has to open on the dwell view it was left on.
    dwell = shown<DwellScreen>();
    QVERIFY(dwell);
    QVERIFY(dwellSettled());
    QCOMPARE(dwell->plateField()->text(), kNobody);
    QVERIFY(dwell->clearButton()->isVisible());
    QCOMPARE(dwell->visitsTab()->view(), DwellVisitsTab::View::empty);
    // The log is searched for again, since the earlier pointer belongs to the screen that was
    // left. The search finds it even while the dwell view is the one in front.
    log = dashboard()->findChild<AnalyticsScreen*>();
    QCOMPARE(log->filterBar()->plateField()->text(), kNobody);
    QCOMPARE(log->filterBar()->periodMenu()->currentText(), QStringLiteral("Last 7 Days"));
  }

  void signedOutAndInEveryScreenStartsAnew() {
    goTo(dashboard(), DashboardSection::settings);
    auto* settings = dashboard()->findChild<SettingScreen*>();
    QVERIFY(settings);
    // This opener shows nothing and answers "accepted" straight away. The dialog is only queued
    // for deletion, so it still exists while the callback runs.
    setDialogOpener([](QDialog* d, std::function<void(int)> done) {
      d->deleteLater();
      if (done) done(QDialog::Accepted);
    });
    settings->confirmLogout();
    // Resetting the opener here works because confirmLogout() has already called it by the time it
    // returns.
    setDialogOpener({});
    QVERIFY(waitFor([&] { return window_->shownLocation() == "/auth"; }, 20000));
    QVERIFY(signInFromAuth());

    goTo(dashboard(), DashboardSection::analytics);
    auto* log = dashboard()->findChild<AnalyticsScreen*>();
    QVERIFY(log);
    // The field is checked before the log settles, as a new screen has to start blank and not
    // become blank after loading.
    QCOMPARE(log->filterBar()->plateField()->text(), QString());
    QCOMPARE(log->filterBar()->periodMenu()->currentText(), QStringLiteral("Last 7 Days"));
    QVERIFY(logSettled());
    QVERIFY2(waitFor([&] { return logShows(log, kPresent); }), "the detection log still reads with the old plate");

    DwellScreen* dwell = showDwell(dashboard());
    QVERIFY(dwell);
    QCOMPARE(dwell->plateField()->text(), QString());
    QCOMPARE(dwell->cameraChipText(), QStringLiteral("All Cameras"));
    QCOMPARE(dwell->dateChipText(), QStringLiteral("All Dates"));
    QVERIFY(!dwell->clearButton()->isVisible());
    QVERIFY(dwellSettled());
    QVERIFY2(waitFor([&] { return visitsShow(dwell, kPresent); }), "the visits still read with the old plate");
    QVERIFY(waitFor([&] { return dwell->activeCounterText() == QStringLiteral("1 active"); }));
    // The earlier check saw only the text field. This one looks at the holder's own filter, where
    // a leftover plate would still narrow the visits.
    QVERIFY(!dwellVisitsProvider(app_->ctx()).filter().plateNumber);
    spin(400);
    QVERIFY(!saveScreenshot(window_.get(), "dwell_after_signing_out_and_in").isEmpty());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The theme is applied before the test object creates its window.
  AppTheme::apply(app);
  DwellSessionWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "dwell_session_wtest.moc"
