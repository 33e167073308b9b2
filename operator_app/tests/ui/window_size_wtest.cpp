// Every screen and dialog of the application in a real window at the main
// window's minimum size, against the real server with a camera, detections,
// visits, a watchlist entry with a long plate and notifications: nothing
// shown is cut off (tests/support/clipping.h), and the minimum itself is a
// size a laptop screen holds. The texts that were cut at ordinary sizes are
// checked at the size they were seen at as well. Pictures of each go to the
// artefact folder (size_*.png).
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QTest>

#include "features/analytics/analytics_screen.h"
#include "features/analytics/export_dialog.h"
#include "features/analytics/filter_bar.h"
#include "features/analytics/log_table.h"
#include "features/auth/register_login_screen.h"
#include "features/cameras/camera_list_state.h"
#include "features/cameras/cameras_screen.h"
#include "features/dashboard/dashboard_layout.h"
#include "features/dwell/dwell_screen.h"
#include "features/dwell/dwell_tabs.h"
#include "features/notifications/notifications_screen.h"
#include "features/settings/setting_screen.h"
#include "features/shell/shell_seed.h"
#include "features/watchlist/watchlist_actions.h"
#include "features/watchlist/watchlist_dialogs.h"
#include "features/watchlist/watchlist_screen.h"
#include "features/watchlist/watchlist_state.h"
#include "core/preferences.h"
#include "support/clipping.h"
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

// The day on the clock of the stored stamps: the seeded rows are hours old,
// so ranges around it hold them whatever the hour the test runs at.
QDate stampsToday() { return QDateTime::currentDateTimeUtc().date(); }

const QString kUser = QStringLiteral("size_op");
const QString kPassword = QStringLiteral("gate-secret");
// A plate with no place to break a line.
const QString kLongPlate = QStringLiteral("KV7342LK70XMPAB12CDEF34GH56JK78LM90NPQR12ST34UV56WX78YZ90AB12CD34");

}  // namespace

class WindowSizeWTest : public QObject {
  Q_OBJECT
  ServerProcess server_;
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<MainWindow> window_;
  QStringList faults_;
  QSet<QString> seen_;  // a fault behind a dialog is reported once
  qint64 cameraId_ = 0;

  DashboardLayout* dashboard() const { return qobject_cast<DashboardLayout*>(window_->currentPage()); }

  // The faults of what the window (or only `part` of it) shows now, and
  // the window's picture.
  void check(const QString& screen, QWidget* part = nullptr) {
    spin(450);  // fades, slides and layouts done
    for (const QString& f : clippingFaults(part ? part : window_.get()))
      if (!seen_.contains(f)) {
        seen_.insert(f);
        faults_ << screen + ": " + f;
      }
    QVERIFY(!saveScreenshot(window_.get(), QStringLiteral("size_") + screen).isEmpty());
  }


  void report() {
    for (const QString& f : faults_) qWarning().noquote() << f;
    const int n = int(faults_.size());
    faults_.clear();
    QVERIFY2(n == 0, qPrintable(QStringLiteral("%1 cut texts or widgets (listed above)").arg(n)));
  }

 private slots:
  void initTestCase() {
    QVERIFY2(server_.start(), qPrintable(server_.log()));
    QVERIFY(seedNotifications(server_, sampleNotes()));
    app_ = std::make_unique<TestApp>(server_);
    window_ = std::make_unique<MainWindow>(app_->ctx());
    QVERIFY(showActive(*window_));
    app_->ctx().start();
    QVERIFY(waitFor([&] { return window_->shownLocation() == "/auth"; }, 20000));
    QVERIFY(registerUser(*app_, kUser, kPassword));

    cameraId_ = addCamera(app_->ctx(), idleGateCamera());
    QVERIFY(cameraId_ != 0);
    QList<SeedRow> rows;
    for (int i = 0; i < 12; ++i) {
      const QString plate = QStringLiteral("KV73%1").arg(i, 2, 10, QLatin1Char('0'));
      rows << SeedRow::passage(QStringLiteral("in-%1").arg(i), cameraId_, plate, "in", storedTimeFromNow(-3 * 3600 - i * 60))
           << SeedRow::passage(QStringLiteral("out-%1").arg(i), cameraId_, plate, "out", storedTimeFromNow(-3600 - i * 60));
    }
    rows << SeedRow::passage("open", cameraId_, "LK70XMP", "in", storedTimeFromNow(-1800));
    QString error;
    QVERIFY2(seedDetectionLog(server_, rows, &error), qPrintable(error));
  }

  void cleanupTestCase() {
    window_.reset();
    app_.reset();
  }

  // A minimum a laptop screen holds, and the window cannot be made smaller.
  void minimumSize() {
    const QSize min = window_->minimumSize();
    QVERIFY2(min.width() >= 1000 && min.height() >= 600, qPrintable(QStringLiteral("%1x%2").arg(min.width()).arg(min.height())));
    QVERIFY2(min.width() <= 1280 && min.height() <= 720, qPrintable(QStringLiteral("%1x%2").arg(min.width()).arg(min.height())));
    window_->resize(400, 300);
    QVERIFY(waitFor([&] { return window_->size() == min; }));
  }

  void screensAtTheMinimum() {
    window_->resize(window_->minimumSize());
    QVERIFY(waitFor([&] { return window_->size() == window_->minimumSize(); }));

    auto* auth = qobject_cast<RegisterLoginScreen*>(window_->currentPage());
    QVERIFY(auth);
    QVERIFY(waitFor([&] { return !auth->showsProgressOnly(); }));
    QTest::mouseClick(auth->signInToggle(), Qt::LeftButton);
    QCOMPARE(auth->view(), AuthView::login);
    check("sign_in");
    QTest::mouseClick(auth->registerToggle(), Qt::LeftButton);
    check("register");
    QTest::mouseClick(auth->signInToggle(), Qt::LeftButton);
    QTest::mouseClick(auth->forgotLink(), Qt::LeftButton);
    check("forgot_password");
    QTest::mouseClick(auth->backLink(AuthView::forgotPasswordTotp), Qt::LeftButton);
    QVERIFY(signIn(*window_, auth, kUser, kPassword));

    goTo(dashboard(), DashboardSection::cameras);
    auto* cameras = dashboard()->findChild<CamerasScreen*>();
    QVERIFY(cameras);
    QVERIFY(waitFor([&] { return cameras->view() == "grid" && cameras->cards().size() == 1; }));
    check("cameras");
    QTest::mouseClick(dashboard()->sidePanel()->toggle(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return dashboard()->sidePanel()->width() == SidePanel::kExpandedWidth; }));
    check("cameras_side_panel_open");
    auto* cameraActions = dashboard()->findChild<CameraActions*>();
    QVERIFY(cameraActions);
    QTest::mouseClick(cameraActions->addButton(), Qt::LeftButton);
    BaseDialog* addCamera = shown<BaseDialog>("addCameraDialog");
    QVERIFY(addCamera);
    check("add_camera_dialog");
    closeDialog(addCamera);

    // Watchlist with an entry, and its dialogs.
    auto* watchlist = openWatchlistWith(
        app_->ctx(), dashboard(),
        QJsonArray{QJsonObject{{"plate_number", "KV7342"}, {"label", "Stolen"}, {"notes", "Blue hatchback"}}});
    QVERIFY(watchlist);
    check("watchlist");
    auto* watchActions = dashboard()->findChild<WatchlistActions*>();
    QVERIFY(watchActions);
    QTest::mouseClick(watchActions->addPlateButton(), Qt::LeftButton);
    auto* addPlate = shown<AddPlateDialog>();
    QVERIFY(addPlate);
    check("add_plate_dialog");
    closeDialog(addPlate);
    QTest::mouseClick(watchActions->bulkImportButton(), Qt::LeftButton);
    auto* bulkDialog = shown<BulkImportDialog>();
    QVERIFY(bulkDialog);
    check("bulk_import_dialog");
    closeDialog(bulkDialog);
    // The confirmation of a plate with no place to break a line.
    WatchlistEntry longEntry;
    longEntry.plateNumber = kLongPlate;
    watchlist->removeEntry(longEntry);
    BaseDialog* remove = shown<BaseDialog>("removeDialog");
    QVERIFY(remove);
    check("remove_plate_dialog", remove);
    closeDialog(remove);

    // Detection log: figures, the bar with a custom range, its dialogs.
    goTo(dashboard(), DashboardSection::analytics);
    auto* log = dashboard()->findChild<AnalyticsScreen*>();
    QVERIFY(log);
    QVERIFY(waitFor([&] { return log->table()->page().logs.size() == 10; }));
    check("detection_log");
    log->filterBar()->applyRange(stampsToday().addDays(-1), stampsToday().addDays(1));
    QVERIFY(waitFor([&] { return log->table()->isVisible() || log->emptyView()->isVisible(); }));
    check("detection_log_custom_range");
    QTest::mouseClick(log->filterBar()->rangeButton(), Qt::LeftButton);
    auto* range = shown<DateRangeDialog>();
    QVERIFY(range);
    check("date_range_dialog");
    closeDialog(range);
    QTest::mouseClick(log->exportButton(), Qt::LeftButton);
    auto* exportDialog = shown<ExportDialog>();
    QVERIFY(exportDialog);
    check("export_dialog");
    closeDialog(exportDialog);

    // Dwell: figures, the bar with a range and a plate, its export dialog.
    DwellScreen* dwell = openDwell(dashboard());
    QVERIFY(dwell);
    check("dwell");
    QTest::mouseClick(dwell->exportButton(), Qt::LeftButton);
    auto* dwellExport = shown<QDialog>("dwellExportDialog");
    QVERIFY(dwellExport);
    check("dwell_export_dialog");
    closeDialog(dwellExport);
    dwell->setDateRange(DateRange{stampsToday().addDays(-20), stampsToday().addDays(-2)});  // before every seeded visit
    dwell->plateField()->setText(QStringLiteral("KV73"));
    QVERIFY(waitFor([&] { return dwell->visitsTab()->view() == DwellVisitsTab::View::empty; }));
    dwell->selectTab(DwellScreen::Tab::active);
    check("dwell_filtered_active");

    goTo(dashboard(), DashboardSection::settings);
    auto* settings = dashboard()->findChild<SettingScreen*>();
    QVERIFY(settings);
    QVERIFY(waitFor([&] {
      return settings->profileView() == SettingScreen::ProfileView::card &&
             settings->configView() == SettingScreen::ConfigView::card;
    }));
    check("settings");

    QTest::mouseClick(dashboard()->contentArea()->appBar()->bell(), Qt::LeftButton);
    auto* panel = window_->findChild<notifications::NotificationsPanel*>();
    QVERIFY(panel);
    QVERIFY(waitFor([&] { return panel->isOpenFully() && panel->view()->shownState() == "list"; }));
    check("notifications_panel");
    QPointer<notifications::NotificationsPanel> gone(panel);
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return gone.isNull(); }));

    app_->ctx().router().go("/notifications");
    auto* page = qobject_cast<notifications::NotificationsScreen*>(window_->currentPage());
    QVERIFY(page);
    QVERIFY(waitFor([&] { return page->view()->shownState() == "list"; }));
    check("notifications_page");
    app_->ctx().router().go("/dashboard");
    QVERIFY(waitFor([&] { return dashboard() != nullptr; }));
    report();
  }

  // The texts seen cut at an ordinary size (1280 × 800, side panel open):
  // the Whitelist option's subtitle, the custom range button, and the
  // sign-in view a returning user meets first, whose labels stood far
  // above their fields.
  void mendedTextsAtAnOrdinarySize() {
    QVERIFY(dashboard());
    QTest::mouseClick(dashboard()->sidePanel()->toggle(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return dashboard()->sidePanel()->width() == SidePanel::kExpandedWidth; }));
    goTo(dashboard(), DashboardSection::settings);
    auto* settings = dashboard()->findChild<SettingScreen*>();
    QVERIFY(settings);
    QVERIFY(waitFor([&] { return settings->configView() == SettingScreen::ConfigView::card; }));
    spin(300);
    const int atMinimum = settings->whitelistOption()->height();
    window_->resize(1280, 800);
    QVERIFY(waitFor([&] { return window_->size() == QSize(1280, 800); }));
    check("ordinary_settings");
    // The option grows with the lines its subtitle wraps into.
    QVERIFY2(atMinimum > settings->whitelistOption()->height(),
             qPrintable(QStringLiteral("%1 px at the minimum, %2 px here")
                            .arg(atMinimum)
                            .arg(settings->whitelistOption()->height())));

    goTo(dashboard(), DashboardSection::analytics);
    auto* segments = dashboard()->findChild<AnalyticsSegmentedControl*>();
    QVERIFY(segments);
    QTest::mouseClick(segments->segment(0), Qt::LeftButton);
    auto* log = dashboard()->findChild<AnalyticsScreen*>();
    QVERIFY(log && waitFor([&] { return log->isVisible(); }));
    log->filterBar()->applyRange(stampsToday().addDays(-1), stampsToday().addDays(1));
    check("ordinary_custom_range", log->filterBar());

    // A returning user (the name is remembered, the session is not): the
    // page opens on the sign-in view.
    app_->ctx().auth().logout();
    QVERIFY(app_->plain().write(pref_keys::kUsername, kUser));
    QVERIFY(waitFor([&] {
      const auto& state = app_->ctx().auth().value();
      return !app_->ctx().auth().isLoading() && state && state->serviceTokenConfirmed && state->userKnown;
    }, 20000));
    // The page as the router builds it at such a start, in a window alike.
    QMainWindow returning;
    returning.resize(1280, 800);
    auto* auth = new RegisterLoginScreen(app_->ctx());
    returning.setCentralWidget(auth);
    QVERIFY(showActive(returning));
    QVERIFY(!auth->showsProgressOnly());
    QCOMPARE(auth->view(), AuthView::login);
    spin(450);
    for (const QString& f : clippingFaults(&returning)) faults_ << "ordinary_sign_in_first: " + f;
    QVERIFY(!saveScreenshot(&returning, "size_ordinary_sign_in_first").isEmpty());
    for (AppFormField* field : {auth->loginUser(), auth->loginPassword()}) {
      QLabel* label = nullptr;
      for (QLabel* l : field->findChildren<QLabel*>())
        if (!label && l->objectName() != QLatin1String("fieldError")) label = l;
      QVERIFY(label);
      // Where the label draws its text, within a box the layout may have stretched.
      const QRect text = label->style()->itemTextRect(label->fontMetrics(), label->contentsRect(),
                                                      int(label->alignment()), true, label->text());
      const int gap = field->edit()->geometry().top() - (label->geometry().top() + text.bottom() + 1);
      QVERIFY2(gap <= 8, qPrintable(QStringLiteral("\"%1\" stands %2 px above its field").arg(label->text()).arg(gap)));
    }
    report();
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  WindowSizeWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "window_size_wtest.moc"
