// How the dwell screen looks in a real window: both tabs with seeded
// visits, a hovered row, active filters with an export running, the export
// dialog (with the notice for more visits than one report holds), the date
// range dialog and picker, and the loading, empty and error views.
#include <QApplication>
#include <QCalendarWidget>
#include <QJsonArray>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "features/cameras/camera_list_state.h"
#include "features/dwell/dwell_screen.h"
#include "features/dwell/dwell_state.h"
#include "support/log_seed.h"
#include "support/screen_walk.h"
#include "support/screenshot.h"
#include "support/server_process.h"
#include "support/stub_http_server.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// Gives the UTC time that many minutes after 07:00 on March 10, in the form the detection log is
// seeded with: 17 becomes "2025-03-10 07:17:00". Values past 1020 run into the next day.
QString storedAt(int minutes) {
  return QDateTime(QDate(2025, 3, 10), QTime(7, 0), Qt::UTC).addSecs(minutes * 60LL).toString("yyyy-MM-dd HH:mm:ss");
}

}  // namespace

// The slots run in the order they are declared and build on each other. visitsTab() makes the
// screen that the next ones use, and each of those leaves the tab and filters as the following one
// expects, so a slot cannot be moved or run alone freely.
class DwellScreenWTest : public QObject {
  Q_OBJECT
  ServerProcess server_;
  // Declared after the server and before the window, so on destruction the window goes first, then
  // the context, then the server process.
  std::unique_ptr<TestApp> app_;
  QMainWindow window_;
  // Not an owner: once shown, the screen belongs to the window. Replacing the central widget in
  // the last test deletes it, so it must not be used after that.
  DwellScreen* screen_ = nullptr;
  QPointer<QDialog> opened_;
  std::function<void(int)> finish_;

  // Creates the camera through the holder and then looks up its id by name, so names have to be
  // unique. A result of 0 means it is not in the list.
  qint64 addCamera(const QString& name, const QString& location) {
    CreateCameraRequest req;
    req.name = name;
    req.location = location;
    req.rtspUrl = "rtsp://127.0.0.1:1/" + name;
    req.monitoringLine = {{0.1, 0.5}, {0.9, 0.5}};
    req.entranceDirection = QStringLiteral("in");
    bool done = false;
    cameraListProvider(app_->ctx()).createCamera(req, nullptr, [&](auto) { done = true; });
    waitFor([&] { return done; });
    for (const Camera& c : cameraListProvider(app_->ctx()).cameras())
      if (c.name == name) return c.cameraId;
    return 0;
  }

  bool settled() {
    return waitFor([&] {
      return !dwellVisitsProvider(app_->ctx()).isLoading() && !dwellActiveProvider(app_->ctx()).isLoading();
    });
  }

  // The window takes ownership of the content and deletes what it held before. A failed QVERIFY
  // here leaves only this helper; the calling test continues.
  void showInWindow(QWidget* content) {
    window_.setCentralWidget(content);
    window_.resize(1280, 800);
    QVERIFY(showActive(window_));
  }

 private slots:
  // The order is fixed: the context needs the running server, the cameras are created after
  // sign-in, and the seeded rows need the camera ids. If a check fails here, Qt Test runs none of
  // the tests.
  void initTestCase() {
    QVERIFY2(server_.start(), qPrintable(server_.log()));
    app_ = std::make_unique<TestApp>(server_);
    bool signedIn = false;
    app_->ctx().auth().performAdminLogin([&] { signedIn = true; });
    QVERIFY(waitFor([&] { return signedIn; }));
    auto reg = await<HttpResponse>([&](auto done) {
      app_->http().post("/api/auth/register", QJsonObject{{"username", "op"}, {"password", "secret1"}}, nullptr, done);
    });
    QVERIFY(reg.ok());
    const qint64 gate = addCamera("North Gate", "Main entrance");
    const qint64 park = addCamera("Visitor Car Park", "");
    QVERIFY(gate && park);
    const QStringList plates = {"KV21 ZRT", "AB12CDE", "LK70XMP", "WX19 HTA", "GF68 LOP", "EA23MNB", "YR17 DSA",
                                "PO22KLM", "HN71 BVC", "SD16WER", "BT20 QAZ", "MJ69 PLO"};
    QList<SeedRow> rows;
    // Twelve plates are cycled with the round number appended, so no two visits share one: i = 13
    // gives "AB12CDE1". With the four open visits below this makes 68, enough for a second page.
    for (int i = 0; i < 64; ++i) {
      const QString plate = plates[i % plates.size()] + (i >= plates.size() ? QString::number(i / plates.size()) : "");
      const qint64 cam = i % 3 ? gate : park;
      rows.append(SeedRow::passage(QString("in%1").arg(i), cam, plate, "in", storedAt(i * 17)));
      // The stay is 4 to 98 minutes and varies from row to row: i = 13 gives 4 + 91 = 95 minutes,
      // i = 14 wraps to 4 + 3 = 7.
      rows.append(SeedRow::passage(QString("out%1").arg(i), cam, plate, "out", storedAt(i * 17 + 4 + (i * 7) % 95)));
    }
    // An entry without an exit keeps the visit active. The times are relative to now, so the
    // running dwell stays plausible: i = 1 lies 1837 seconds back, about half an hour. The added
    // "X" keeps these plates apart from the closed visits.
    for (int i = 0; i < 4; ++i)
      rows.append(SeedRow::passage(QString("open%1").arg(i), i % 2 ? gate : park, plates[i * 2] + "X", "in",
                   storedTimeFromNow(-900L * (i + 1) - 37 * i)));
    QString error;
    QVERIFY2(seedDetectionLog(server_, rows, &error), qPrintable(error));
    // Unlike a plain recorder, this also shows the dialog. The completion callback is still called
    // by the tests themselves, and a nested dialog replaces both members.
    setDialogOpener([this](QDialog* d, std::function<void(int)> done) {
      opened_ = d;
      finish_ = std::move(done);
      showDialogInWindow(d);
    });
  }

  void cleanupTestCase() { setDialogOpener({}); }

  void visitsTab() {
    screen_ = new DwellScreen(app_->ctx(), nullptr, {.today = [] { return QDate(2025, 3, 20); }});
    showInWindow(screen_);
    QVERIFY(settled());
    spin(300);
    QCOMPARE(screen_->visitsTab()->view(), DwellVisitsTab::View::table);
    QVERIFY(!saveScreenshot(&window_, "dwell_visits").isEmpty());

    // A hovered row: tint and accent bar.
    VisitsTableView* table = screen_->visitsTab()->table();
    // The point lies 26 pixels beyond two row heights, away from the border between rows.
    QTest::mouseMove(table->viewport(), QPoint(400, 2 * dwell_ui::DwellTableView::kRowHeight + 26));
    spin(300);
    QVERIFY(!saveScreenshot(&window_, "dwell_visits_hover").isEmpty());

    // The last page.
    screen_->visitsTab()->pagination()->nextButton()->click();
    QVERIFY(settled());
    spin(200);
    QVERIFY(!saveScreenshot(&window_, "dwell_visits_page2").isEmpty());
  }

  void activeTab() {
    screen_->selectTab(DwellScreen::Tab::active);
    QVERIFY(settled());
    spin(300);
    QCOMPARE(screen_->activeTab()->view(), DwellActiveTab::View::table);
    QVERIFY(!saveScreenshot(&window_, "dwell_active").isEmpty());
    // Back to the visits tab, which the following tests photograph.
    screen_->selectTab(DwellScreen::Tab::visits);
    QVERIFY(settled());
  }

  void filtersAndExport() {
    const QList<Camera> cams = cameraListProvider(app_->ctx()).cameras();
    screen_->selectCamera(static_cast<int>(cams.last().cameraId));
    screen_->setDateRange(DateRange{QDate(2025, 3, 10), QDate(2025, 3, 11)});
    // The "KV21" plates were seeded at i = 0, 12, 24 and so on, all multiples of 3, so they belong
    // to the car park alone. With North Gate chosen the filters match nothing.
    QTest::keyClicks(screen_->plateField(), "KV21");
    QVERIFY(settled());
    spin(200);
    QVERIFY(!saveScreenshot(&window_, "dwell_filters_empty").isEmpty());
    // The export needs matching visits; without data the button opens no dialog.
    screen_->plateField()->clear();
    QVERIFY(settled());
    spin(200);

    screen_->exportButton()->click();
    auto* dialog = qobject_cast<DwellExportDialog*>(opened_.data());
    QVERIFY(dialog);
    QVERIFY(waitFor([&] { return dialog->isVisible(); }));
    spin(300);
    QVERIFY(!saveScreenshot(dialog, "dwell_export_dialog").isEmpty());
    dialog->setFormat("csv");
    dialog->accept();
    // accept() closes the dialog, but the screen starts the export only when its callback is
    // called. The running state is checked right after, before an answer can be handled.
    finish_(QDialog::Accepted);
    QVERIFY(screen_->exporting());
    QVERIFY(!saveScreenshot(&window_, "dwell_exporting").isEmpty());
    // A longer limit than usual, as the server has to produce a real report.
    QVERIFY(waitFor([&] { return !screen_->exporting(); }, 20000));
    spin(500);
    QVERIFY(!saveScreenshot(&window_, "dwell_export_saved").isEmpty());
    // Resets the filters so that the date dialog in a later test opens without a range.
    screen_->clearAll();
    QVERIFY(settled());
  }

  void exportDialogWithLimitNotice() {
    DwellExportDialog::Summary s{.camera = "North Gate", .dates = "Jan 1 \u2013 Mar 31", .plate = "Any plate",
                                 .matching = 7342, .folder = "/home/operator/Downloads"};
    auto* dialog = new DwellExportDialog(s, &window_);
    openDialog(dialog);
    QVERIFY(waitFor([&] { return dialog->isVisible(); }));
    spin(300);
    QVERIFY(!saveScreenshot(dialog, "dwell_export_dialog_limit").isEmpty());
    // A described fault appears in the failure message, because the text itself is compared.
    QCOMPARE(dialogLookFault(dialog), QString());
    QVERIFY(!saveScreenGrab(&window_, "dwell_export_dialog_window").isEmpty());
    dialog->reject();
  }

  void dateDialogs() {
    screen_->dateChip()->click();
    auto* range = qobject_cast<DwellDateRangeDialog*>(opened_.data());
    QVERIFY(range);
    QVERIFY(waitFor([&] { return range->isVisible(); }));
    spin(300);
    QVERIFY(!saveScreenshot(range, "dwell_date_range_empty").isEmpty());
    // The picker takes over both opened_ and finish_, which is why the range dialog is held in a
    // local.
    range->fromField()->click();
    auto* picker = qobject_cast<DwellDatePicker*>(opened_.data());
    QVERIFY(picker);
    QVERIFY(waitFor([&] { return picker->isVisible(); }));
    picker->calendar()->setSelectedDate(QDate(2025, 3, 3));
    spin(300);
    QVERIFY(!saveScreenshot(picker, "dwell_date_picker").isEmpty());
    picker->accept();
    finish_(QDialog::Accepted);
    spin(300);
    QVERIFY(!saveScreenshot(range, "dwell_date_range_from").isEmpty());
    // Only the picker's callback is left in finish_, so the range dialog is just closed and the
    // screen's dates stay as they were.
    range->reject();
  }

  void loadingEmptyAndErrorViews() {
    StubHttpServer stub;
    // The visits answer is held back for 5000 ms, well past the 700 ms before the screenshot, so
    // the tab is still loading then.
    stub.answer("POST", "/api/dwell/visits", {200, R"({"success": true, "content": {"visits": [], "count": 0}})", {}, 5000});
    stub.answer("POST", "/api/dwell/stats", {200, R"({"success": true, "content": {}})"});
    stub.answer("GET", "/api/dwell/active", {200, R"({"success": true, "content": {"vehicles": []}})"});
    HttpClient client;
    client.initialize({.baseUrl = stub.baseUrl()});
    // With no retries the first failure is final, and the error view appears without waiting.
    const DwellHolderOptions options{.client = &client, .retry = {.maxAttempts = 0}};

    DwellVisitsNotifier slow(options);
    auto* loading = new DwellVisitsTab(slow);
    showInWindow(loading);
    spin(700);  // the shimmer mid-sweep
    QVERIFY(!saveScreenshot(&window_, "dwell_visits_loading").isEmpty());

    DwellActiveNotifier empty(options);
    QVERIFY(waitFor([&] { return !empty.isLoading(); }));
    showInWindow(new DwellActiveTab(empty));
    spin(200);
    QVERIFY(!saveScreenshot(&window_, "dwell_active_empty").isEmpty());

    stub.answer("POST", "/api/dwell/visits", {200, R"({"success": true, "content": {"visits": [], "count": 0}})"});
    // A new holder is made for each state, since it loads when created and so picks up the answer
    // just set.
    DwellVisitsNotifier none(options);
    QVERIFY(waitFor([&] { return !none.isLoading(); }));
    showInWindow(new DwellVisitsTab(none));
    spin(200);
    QVERIFY(!saveScreenshot(&window_, "dwell_visits_empty").isEmpty());

    stub.answer("POST", "/api/dwell/visits", {200, R"({"success": false, "error_msg": "Storage busy"})"});
    DwellVisitsNotifier failing(options);
    QVERIFY(waitFor([&] { return failing.hasError(); }));
    showInWindow(new DwellVisitsTab(failing));
    spin(200);
    QVERIFY(!saveScreenshot(&window_, "dwell_visits_error").isEmpty());
    // Takes the last tab out of the window while the holder it was built on still exists.
    window_.setCentralWidget(new QWidget);
  }
};

// Written out instead of using QTEST_MAIN because the environment must be changed before
// QApplication exists. The temporary home is declared first so that it is removed last, and the
// test object comes after the application because it contains a window.
int main(int argc, char** argv) {
  // The export saves in the platform's download folder: a fresh home's.
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
  QApplication app(argc, argv);
  AppTheme::apply(app);
  DwellScreenWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "dwell_screen_wtest.moc"
