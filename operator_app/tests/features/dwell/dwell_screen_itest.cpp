// The dwell screen against the real server with entrance and exit passages
// seeded into its detection log: visits over several pages reached with the
// pager, the figures (and "active" when nothing is closed), plate typing
// that ends with the last text's answer, the vehicles present and their
// periodic refresh, and reports of both formats saved in the platform's
// download folder (a temporary HOME), including one with more visits than
// a report holds.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "features/cameras/camera_list_state.h"
#include "features/dwell/dwell_screen.h"
#include "features/dwell/dwell_state.h"
#include "support/log_seed.h"
#include "support/server_process.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// The temporary home every export of this run goes to.
QTemporaryDir* home = nullptr;

QString fixedStoredTime(int minutesAfter) {
  return QDateTime(QDate(2025, 3, 10), QTime(6, 0), Qt::UTC).addSecs(minutesAfter * 60LL)
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString lastToast() {
  const auto toasts = AppNotification::desktopToasts();
  return toasts.isEmpty() ? QString() : toasts.last()->message();
}

}  // namespace

class DwellScreenITest : public QObject {
  Q_OBJECT
  ServerProcess server_;
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<DwellScreen> screen_;
  qint64 gate_ = 0, park_ = 0;
  QPointer<QDialog> opened_;
  std::function<void(int)> finish_;

  qint64 addCamera(const QString& name, const QJsonValue& location) {
    std::optional<Result<std::optional<Camera>>> r;
    CreateCameraRequest req;
    req.name = name;
    req.location = location.toString();
    req.rtspUrl = "rtsp://127.0.0.1:1/" + name;
    req.monitoringLine = {{0.1, 0.5}, {0.9, 0.5}};
    req.entranceDirection = QStringLiteral("in");  // "in" passages open visits
    cameraListProvider(app_->ctx()).createCamera(req, nullptr, [&](auto res) { r = res; });
    if (!waitFor([&] { return r.has_value(); }) || !r->ok()) {
      qWarning() << "camera not added:" << (r ? r->error()->displayText() : QStringLiteral("no answer"));
      return 0;
    }
    // The list reloads after the write; the id is read from it.
    for (const Camera& c : cameraListProvider(app_->ctx()).cameras())
      if (c.name == name) return c.cameraId;
    return 0;
  }

  bool settled() {
    return waitFor([&] {
      return !dwellVisitsProvider(app_->ctx()).isLoading() && !dwellActiveProvider(app_->ctx()).isLoading();
    });
  }

  // Exports through the dialog; the saved path from the toast.
  QString exportAs(const QString& format, const std::function<void(DwellExportDialog*)>& inspect = {}) {
    screen_->exportButton()->click();
    auto* dialog = qobject_cast<DwellExportDialog*>(opened_.data());
    if (!dialog) return {};
    if (inspect) inspect(dialog);
    dialog->setFormat(format);
    dialog->accept();
    finish_(QDialog::Accepted);
    if (!screen_->exporting()) return {};
    if (!waitFor([&] { return !screen_->exporting(); }, 30000)) return {};
    const QString toast = lastToast();
    const QString prefix = QStringLiteral("Export saved to:\n");
    return toast.startsWith(prefix) ? toast.mid(prefix.size()) : QString();
  }

 private slots:
  void initTestCase() {
    QVERIFY2(server_.start(), qPrintable(server_.log()));
    app_ = std::make_unique<TestApp>(server_);
    bool signedIn = false;
    app_->ctx().auth().performAdminLogin([&] { signedIn = true; });
    QVERIFY(waitFor([&] { return signedIn; }));
    // Cameras belong to the first user.
    auto reg = await<HttpResponse>([&](auto done) {
      app_->http().post("/api/auth/register",
                        QJsonObject{{"username", "op"}, {"email", "op@x"}, {"password", "secret1"}}, nullptr, done);
    });
    QVERIFY(reg.ok());
    gate_ = addCamera("North Gate", "Lot 1");
    park_ = addCamera("Car Park", QJsonValue());
    QVERIFY(gate_ && park_);

    // 120 closed visits at the gate, one plate each, ten minutes apart;
    // three vehicles still inside the car park.
    QList<SeedRow> rows;
    for (int i = 0; i < 120; ++i) {
      const QString plate = QStringLiteral("V%1").arg(i, 3, 10, QLatin1Char('0'));
      rows.append(SeedRow::passage("in" + plate, gate_, plate, "in", fixedStoredTime(10 * i)));
      rows.append(SeedRow::passage("out" + plate, gate_, plate, "out", fixedStoredTime(10 * i + 5 + i % 3)));
    }
    for (int i = 1; i <= 3; ++i)
      rows.append(SeedRow::passage(QStringLiteral("open%1").arg(i), park_, QStringLiteral("OPEN%1").arg(i), "in",
                   storedTimeFromNow(-600L * i)));
    QString error;
    QVERIFY2(seedDetectionLog(server_, rows, &error), qPrintable(error));

    setDialogOpener([this](QDialog* d, std::function<void(int)> done) {
      opened_ = d;
      finish_ = std::move(done);
    });
    screen_ = std::make_unique<DwellScreen>(app_->ctx(), nullptr,
                                            DwellScreenOptions{.activeRefresh = std::chrono::milliseconds(400)});
    screen_->resize(1280, 800);
    screen_->show();
    QVERIFY(settled());
  }

  void cleanupTestCase() {
    screen_.reset();
    setDialogOpener({});
  }

  void pagerReachesTheOldestVisits() {
    DwellVisitsTab* tab = screen_->visitsTab();
    QCOMPARE(tab->view(), DwellVisitsTab::View::table);
    QCOMPARE(tab->table()->rowCount(), 50);
    QCOMPARE(tab->pagination()->summaryText(), QStringLiteral("Showing 1\u201350 of 123 visits"));
    QCOMPARE(tab->pagination()->pageText(), QStringLiteral("Page 1 of 3"));
    // Newest entry first: the vehicles inside, then the latest gate visit.
    QCOMPARE(tab->table()->rowTexts(0).at(7), QStringLiteral("Active"));
    QCOMPARE(tab->table()->rowTexts(3),
             (QStringList{"V119", "", "North Gate", "Lot 1", "Mar 11, 01:50", "Mar 11, 01:57", "7m 0s", "Closed"}));

    tab->pagination()->nextButton()->click();
    QCOMPARE(tab->view(), DwellVisitsTab::View::skeleton);
    QVERIFY(settled());
    tab->pagination()->nextButton()->click();
    QVERIFY(settled());
    QCOMPARE(tab->pagination()->summaryText(), QStringLiteral("Showing 101\u2013123 of 123 visits"));
    QCOMPARE(tab->pagination()->pageText(), QStringLiteral("Page 3 of 3"));
    QVERIFY(!tab->pagination()->nextButton()->isEnabled());
    QCOMPARE(tab->table()->rowCount(), 23);
    QCOMPARE(tab->table()->rowTexts(22).at(0), QStringLiteral("V000"));
    tab->pagination()->previousButton()->click();
    QVERIFY(settled());
    QCOMPARE(tab->pagination()->pageText(), QStringLiteral("Page 2 of 3"));
    QCOMPARE(tab->table()->rowTexts(0).at(0), QStringLiteral("V072"));
  }

  void figuresAndPlateTyping() {
    QCOMPARE(screen_->figure("Total Visits"), QStringLiteral("120"));
    QCOMPARE(screen_->figure("Unique Plates"), QStringLiteral("120"));
    // Dwell 5, 6 or 7 minutes, 40 of each.
    QCOMPARE(screen_->figure("Avg Dwell"), QStringLiteral("6m 0s"));
    QCOMPARE(screen_->figure("Active Now"), QStringLiteral("3"));
    QVERIFY(screen_->activeFigureLive());
    QCOMPARE(screen_->activeCounterText(), QStringLiteral("3 active"));

    // Keystrokes go out at once; the list ends with the full plate's answer.
    QTest::keyClicks(screen_->plateField(), "v118");
    QVERIFY(settled());
    const DwellVisitsState& typed = *dwellVisitsProvider(app_->ctx()).value();
    QCOMPARE(typed.filter.plateNumber, std::optional<QString>("v118"));
    QCOMPARE(screen_->visitsTab()->table()->rowCount(), 1);
    QCOMPARE(screen_->visitsTab()->table()->rowTexts(0).at(0), QStringLiteral("V118"));
    QCOMPARE(screen_->figure("Total Visits"), QStringLiteral("1"));
    QCOMPARE(screen_->figure("Avg Dwell"), QStringLiteral("6m 0s"));

    // Only an open visit: nothing closed, the server's "active" texts.
    screen_->plateField()->setText("OPEN2");
    QVERIFY(settled());
    const QStringList open = screen_->visitsTab()->table()->rowTexts(0);
    QCOMPARE(open.at(5), QStringLiteral("\u2014"));
    QVERIFY2(open.at(6).startsWith("20m "), qPrintable(open.at(6)));
    QCOMPARE(open.at(7), QStringLiteral("Active"));
    QCOMPARE(screen_->figure("Total Visits"), QStringLiteral("0"));
    QCOMPARE(screen_->figure("Unique Plates"), QStringLiteral("0"));
    QCOMPARE(screen_->figure("Avg Dwell"), QStringLiteral("active"));

    screen_->plateField()->setText("NOSUCH");
    QVERIFY(settled());
    QCOMPARE(screen_->visitsTab()->view(), DwellVisitsTab::View::empty);
    screen_->clearAll();
    QVERIFY(settled());
    QCOMPARE(screen_->visitsTab()->table()->rowCount(), 50);
  }

  void vehiclesPresentRefresh() {
    auto& active = dwellActiveProvider(app_->ctx());
    int loads = 0;
    auto counting = connect(&active, &StateHolderBase::changed, [&] {
      if (active.isLoading()) ++loads;
    });
    screen_->selectTab(DwellScreen::Tab::active);
    DwellActiveTab* tab = screen_->activeTab();
    QVERIFY(tab && !screen_->visitsTab());
    // Creating the tab fetches nothing; the list shown is the holder's.
    QVERIFY(!active.isLoading());
    QCOMPARE(tab->view(), DwellActiveTab::View::table);
    QCOMPARE(tab->table()->rowCount(), 3);
    QCOMPARE(tab->table()->rowTexts(0).mid(0, 3), (QStringList{"OPEN1", "", "Car Park"}));
    QVERIFY(tab->table()->rowTexts(2).at(4).startsWith("30m "));

    // A car drives in; the next refresh shows it without any action.
    QString error;
    QVERIFY2(seedDetectionLog(server_, {SeedRow::passage("open4", gate_, "OPEN4", "in", storedTimeFromNow(-60))}, &error),
             qPrintable(error));
    QVERIFY(waitFor([&] { return tab->view() == DwellActiveTab::View::table && tab->table()->rowCount() == 4; }, 3000));
    QCOMPARE(tab->table()->rowTexts(0).at(0), QStringLiteral("OPEN4"));
    QCOMPARE(screen_->activeCounterText(), QStringLiteral("4 active"));
    QVERIFY(loads >= 1);

    // Ticks keep coming while the tab is shown, and stop when it goes.
    const int before = loads;
    spin(1300);
    QVERIFY2(loads - before >= 2 && loads - before <= 4, qPrintable(QString::number(loads - before)));
    screen_->selectTab(DwellScreen::Tab::visits);
    QVERIFY(settled());
    const int after = loads;
    spin(1000);
    QCOMPARE(loads, after);
    disconnect(counting);

    // The camera choice narrows both lists.
    screen_->selectCamera(static_cast<int>(park_));
    QCOMPARE(screen_->cameraChipText(), QStringLiteral("Car Park"));
    QVERIFY(settled());
    QCOMPARE(dwellVisitsProvider(app_->ctx()).value()->total, 3);
    QCOMPARE(active.value()->size(), 3);
    screen_->selectCamera(std::nullopt);
    QVERIFY(settled());
    QCOMPARE(active.value()->size(), 4);
  }

  void exportsIntoTheDownloadFolder() {
    const QString downloads = home->path() + "/Downloads";
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), downloads);
    QVERIFY(!QDir(downloads).exists());  // created by the first export
    const QString pdf = exportAs("pdf", [&](DwellExportDialog* d) {
      QCOMPARE(d->limitNotice(), QString());
      QCOMPARE(d->findChild<QLabel*>("exportMatching")->text(), QStringLiteral("124 visits match these filters"));
      QCOMPARE(d->findChild<QLabel*>("exportFolder")->text(), "Saved to " + downloads);
    });
    QVERIFY2(!pdf.isEmpty(), qPrintable(lastToast()));
    QVERIFY(pdf.startsWith(downloads + "/korvane_dwell_"));
    QVERIFY(pdf.endsWith(".pdf"));
    QProcess text;
    text.start("pdftotext", {"-layout", pdf, "-"});
    QVERIFY(text.waitForFinished(20000));
    const QString pdfText = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY2(pdfText.contains("Vehicle Dwell Time Report"), qPrintable(pdfText.left(400)));
    for (const char* plate : {"OPEN4", "V119", "V000"}) QVERIFY2(pdfText.contains(plate), plate);

    // Two reports in the same second keep distinct names; nothing half-written stays.
    const QString csv = exportAs("csv");
    const QString csv2 = exportAs("csv");
    QVERIFY(!csv.isEmpty() && !csv2.isEmpty() && csv != csv2);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QVERIFY(lines.first().startsWith("Plate,Camera,Location"));
    QCOMPARE(lines.size() - 2, 124);  // header, 124 visits, the final line break
    const QStringList kept = QDir(downloads).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(kept.size(), 3);
    for (const QString& name : kept) QVERIFY2(name.endsWith(".pdf") || name.endsWith(".csv"), qPrintable(name));
  }

  void moreVisitsThanOneReportHolds() {
    // A camera with 5001 visits: the report holds the newest 5000 and the
    // dialog says so before anything is written.
    const qint64 depot = addCamera("Depot", QJsonValue());
    QVERIFY(depot);
    QList<SeedRow> rows;
    for (int i = 0; i < 5001; ++i) {
      const QString plate = QStringLiteral("D%1").arg(i, 4, 10, QLatin1Char('0'));
      rows.append(SeedRow::passage("din" + plate, depot, plate, "in", fixedStoredTime(-100000 + 2 * i)));
      rows.append(SeedRow::passage("dout" + plate, depot, plate, "out", fixedStoredTime(-100000 + 2 * i + 1)));
    }
    QString error;
    QVERIFY2(seedDetectionLog(server_, rows, &error), qPrintable(error));
    QVERIFY(waitFor([&] { return !cameraListProvider(app_->ctx()).isLoading(); }));
    screen_->selectCamera(static_cast<int>(depot));
    QVERIFY(settled());
    QCOMPARE(screen_->visitsTab()->pagination()->pageText(), QStringLiteral("Page 1 of 101"));

    const QString csv = exportAs("csv", [](DwellExportDialog* d) {
      QCOMPARE(d->limitNotice(),
               QStringLiteral("One report holds at most 5,000 visits: this one will have the newest 5,000 of 5,001. "
                              "Narrow the dates or pick a camera to export the rest."));
    });
    QVERIFY(!csv.isEmpty());
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size() - 2, 5000);
    QVERIFY(lines.at(1).startsWith("D5000,"));  // the newest
    screen_->selectCamera(std::nullopt);
    QVERIFY(settled());
  }
};

int main(int argc, char** argv) {
  // Reports go to the platform's download folder: point it at a fresh home.
  QTemporaryDir dir;
  home = &dir;
  qputenv("HOME", dir.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (dir.path() + "/.config").toUtf8());
  qunsetenv("XDG_DOWNLOAD_DIR");
  QApplication app(argc, argv);
  DwellScreenITest t;
  return QTest::qExec(&t, argc, argv);
}
#include "dwell_screen_itest.moc"
