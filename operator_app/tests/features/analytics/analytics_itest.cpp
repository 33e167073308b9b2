// The detection-log screen against the real server with a seeded log: the
// first query and its pages, the period menu at a fixed time, plate search
// and camera menu, the details with images through the image-path check,
// the export dialog's cameras, and exports of both formats into a
// Downloads folder that does not exist yet.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include "features/analytics/analytics_screen.h"
#include "features/analytics/filter_bar.h"
#include "features/analytics/log_fixture.h"
#include "features/analytics/log_table.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// XDG_CONFIG_HOME is pointed here before the application object exists, so
// the platform's download location is <downloads> (not created yet).
QTemporaryDir& configHome() {
  // Built on the first call, which main() makes, and removed with its contents when the process
  // ends. Everything the exports write lands below it.
  static QTemporaryDir dir;
  return dir;
}
// Must match what main() sets up: HOME is <dir>/home and user-dirs.dirs names $HOME/Downloads. It
// only builds the path and creates nothing.
QString downloads() { return configHome().path() + "/home/Downloads"; }

// The last toast in the list counts as the newest. With no toast the result is an empty string, so
// a comparison fails instead of reading a missing entry.
QString lastToast() {
  const auto toasts = AppNotification::desktopToasts();
  return toasts.isEmpty() ? QString() : toasts.last()->message();
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and they share one screen and one
// notifier. The filter and page a slot leaves behind are where the next one starts, so moving a
// slot can change the totals it sees.
class AnalyticsITest : public QObject {
  Q_OBJECT
  LogFixture f_;
  // Parent of screen_, so the screen goes with it. Declared after f_ so that it is destroyed
  // first, while the context the screen refers to still exists.
  std::unique_ptr<QWidget> window_;
  AnalyticsScreen* screen_ = nullptr;
  // Last dialog handed to the opener. Closing a dialog does not reset it, so a test that expects
  // no dialog has to clear it first.
  QDialog* opened_ = nullptr;
  std::function<void(int)> finish_;

  AnalyticsNotifier& log() { return analyticsProvider(*f_.ctx); }
  // Returns at once if a value is held and no load is marked as running. It therefore only proves
  // something after an action that raises isLoading before returning; delayed actions need a
  // further condition, as in plateSearchAndCamera().
  bool settled() {
    return waitFor([&] { return log().value() && !log().value()->isLoading; }, 15000);
  }
  QString summary() { return screen_->table()->summary()->text(); }

 private slots:
  void initTestCase() {
    QString why;
    QVERIFY2(f_.start(&why), qPrintable(why));
    // From here on dialogs are handed to the test, which inspects and closes them itself. This has
    // to be in place before the first slot opens one.
    setDialogOpener([this](QDialog* d, std::function<void(int)> done) {
      opened_ = d;
      finish_ = std::move(done);
    });
    window_ = std::make_unique<QWidget>();
    window_->resize(1400, 900);
    screen_ = new AnalyticsScreen(*f_.ctx, window_.get());
    // The window has no layout, so the screen does not follow its size and needs its own.
    screen_->resize(1400, 900);
    window_->show();
    // firstLoadAndPages() reads the notifier's value without waiting, so the first answer must be
    // in by now.
    QVERIFY(settled());
  }

  void firstLoadAndPages() {
    // "Last 7 Days" at the fixed time: this week's 29 rows, newest first.
    QCOMPARE(log().value()->filter, toQueryFilter(QuickFilter::last7Days, kFixtureNow));
    QCOMPARE(log().value()->total(), 29);
    QCOMPARE(summary(), QStringLiteral("Showing 1\u201310 of 29 results"));
    QCOMPARE(screen_->table()->pageChip()->text(), QStringLiteral("1 / 3"));
    QVERIFY(!screen_->table()->prevButton()->isEnabled());
    // The other figures describe the page, not the whole result: 7 in and 3 out make the ten rows
    // shown, while the total stays 29.
    const auto figures = screen_->figureValues();
    QCOMPARE(figures[0]->text(), QStringLiteral("29"));
    QCOMPARE(figures[1]->text(), QStringLiteral("10"));
    QCOMPARE(figures[3]->text(), QStringLiteral("7 / 3"));
    // "Active Now": the seeded "in" passages without a later "out".
    QVERIFY(waitFor([&] { return figures[4]->text() != QStringLiteral("\u2014"); }));

    screen_->table()->nextButton()->click();
    // Each page is awaited before the next click, so the clicks step from 1 to 2 and then to 3.
    QVERIFY(settled());
    screen_->table()->nextButton()->click();
    QVERIFY(settled());
    // The last page starts after 20 rows and holds the remaining 9, hence 21 to 29.
    QCOMPARE(summary(), QStringLiteral("Showing 21\u201329 of 29 results"));
    QCOMPARE(screen_->table()->pageChip()->text(), QStringLiteral("3 / 3"));
    QVERIFY(!screen_->table()->nextButton()->isEnabled());
    // The unread plate: "—" in its badge, the average over the others.
    const auto logs = log().value()->logs();
    auto unread = std::find_if(logs.begin(), logs.end(), [](const LogEntry& e) { return e.logId == "u1"; });
    QVERIFY(unread != logs.end());
    QVERIFY(!unread->confidence);
    QVERIFY(!figures[2]->text().contains("\u2014"));
    screen_->table()->prevButton()->click();
    QVERIFY(settled());
    QCOMPARE(log().value()->currentPage(), 2);
  }

  // The totals build on each other: 26 of today and 3 of yesterday give 29 for the week and the
  // month, 2 of last month make 31 for thirty days, and one older row makes 32. "last7" comes
  // last, so plateSearchAndCamera() starts from the week.
  void periodMenu_data() {
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("newest");
    QTest::newRow("today") << int(QuickFilter::today) << 26 << "g00";
    QTest::newRow("yesterday") << int(QuickFilter::yesterday) << 3 << "y2";
    QTest::newRow("last30") << int(QuickFilter::last30Days) << 31 << "g00";
    QTest::newRow("thisMonth") << int(QuickFilter::thisMonth) << 29 << "g00";
    QTest::newRow("lastMonth") << int(QuickFilter::lastMonth) << 2 << "m2";
    QTest::newRow("all") << int(QuickFilter::all) << 32 << "g00";
    QTest::newRow("last7") << int(QuickFilter::last7Days) << 29 << "g00";
  }
  void periodMenu() {
    QFETCH(int, period);
    QFETCH(int, total);
    QFETCH(QString, newest);
    QComboBox* menu = screen_->filterBar()->periodMenu();
    const int index = menu->findText(quickFilterLabel(QuickFilter(period)));
    // findText() gives -1 for an unknown label; the first entry, index 0, is refused as well.
    QVERIFY(index > 0);
    menu->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a user's choice, so the test
    // emits it by hand.
    emit menu->activated(index);
    QVERIFY(settled());
    QCOMPARE(log().value()->total(), total);
    QCOMPARE(log().value()->logs().first().logId, newest);
    // A new period goes back to the first page; the first data row arrives here from page 2.
    QCOMPARE(log().value()->currentPage(), 1);
  }

  void plateSearchAndCamera() {
    // Typed with the real 500 ms pause: one query for "p1".
    const int before = log().queriesSent();
    QTest::keyClicks(screen_->filterBar()->plateField(), "p1");
    // During the typing pause nothing is loading yet, so settled() alone would accept the old
    // page. The raised query count shows that the search has really gone out.
    QVERIFY(waitFor([&] { return log().queriesSent() == before + 1 && settled(); }));
    // Longer than the typing pause, so a second query for the same two keys would show in the
    // count.
    spin(700);
    QCOMPARE(log().queriesSent(), before + 1);
    QCOMPARE(log().value()->total(), 10);  // P10…P19
    QCOMPARE(summary(), QStringLiteral("Showing 1\u201310 of 10 results"));

    // The camera is added to the plate search and the period, and no row meets all three.
    screen_->filterBar()->chooseCamera(f_.park);
    QVERIFY(settled());
    QCOMPARE(log().value()->total(), 0);
    QVERIFY(screen_->emptyView()->isVisible());
    QCOMPARE(screen_->emptyTitle()->text(), QStringLiteral("No results found"));

    screen_->clearFiltersButton()->click();
    QVERIFY(settled());
    // Clearing drops the period too, not just plate and camera, so the total is the whole log of
    // 32 and not the week's 29.
    QCOMPARE(log().value()->filter, LogQueryFilter());
    QCOMPARE(log().value()->total(), 32);
    QCOMPARE(screen_->filterBar()->plateField()->text(), QString());
    QCOMPARE(screen_->filterBar()->rangeButton()->text(), QStringLiteral("Pick range"));
  }

  void detailsWithImages() {
    log().applyQuickFilter(QuickFilter::today);
    QVERIFY(settled());
    const auto logs = log().value()->logs();
    QVERIFY2(logs[0].logId == QStringLiteral("g00"), qPrintable(log().value()->filter.toString()));
    // Thumbnails: both crops of g00 read; the deleted and the outside file
    // show placeholders.
    auto thumbs = [&](int row) { return screen_->table()->rows()[row]->findChildren<ImageThumb*>(); };
    QCOMPARE(thumbs(0).size(), 2);
    QVERIFY(thumbs(0)[0]->hasImage() && thumbs(0)[1]->hasImage());
    QCOMPARE(thumbs(1).size(), 1);
    QVERIFY(!thumbs(1)[0]->hasImage());
    QVERIFY(!thumbs(2)[0]->hasImage());

    screen_->showLogDetails(logs[0]);
    // The opener stores the dialog during showLogDetails(), so no wait is needed. The cast gives
    // null if another kind of dialog was opened.
    auto* d = qobject_cast<LogDetailsDialog*>(opened_);
    QVERIFY(d);
    const auto frames = d->findChildren<QLabel*>("imageFrame");
    QCOMPARE(frames.size(), 2);
    QVERIFY(frames[0]->property("loaded").toBool() && frames[1]->property("loaded").toBool());
    QCOMPARE(d->findChildren<QLabel*>("imageFileName")[0]->toolTip(), QStringLiteral("plate_P00.jpg"));
    const auto rows = LogDetailsDialog::infoRows(logs[0]);
    QCOMPARE(rows[1].second, QStringLiteral("North Gate (#%1)").arg(f_.gate));
    QCOMPARE(rows[2], qMakePair(QStringLiteral("Location"), QStringLiteral("Main entrance")));
    // The count covers all files of the entry, here four, although the dialog draws only two
    // frames.
    QCOMPARE(rows.last(), qMakePair(QStringLiteral("Total Images"), QStringLiteral("4 file(s)")));
    d->reject();

    for (int i : {2}) {
      screen_->showLogDetails(logs[i]);
      auto* o = qobject_cast<LogDetailsDialog*>(opened_);
      QVERIFY(o);
      // An image that cannot be shown still gets its frame, with "loaded" false, and a not-found
      // label.
      QVERIFY(!o->findChildren<QLabel*>("imageFrame")[0]->property("loaded").toBool());
      QVERIFY(o->findChild<QLabel*>("imageNotFound"));
      o->reject();
    }
    log().updateFilter(LogFilterUpdate::plate("unread"));
    QVERIFY(settled());
    QCOMPARE(log().value()->total(), 1);
    const LogEntry unread = log().value()->logs().at(0);
    QVERIFY(!LogDetailsDialog::hasImages(unread));
    QCOMPARE(LogDetailsDialog::infoRows(unread)[3], qMakePair(QStringLiteral("Confidence"), QStringLiteral("\u2014")));
    // Takes the search back so that later slots do not inherit it.
    log().updateFilter(LogFilterUpdate::plate(""));
    QVERIFY(settled());
  }

  void exportDialogListsEveryCamera() {
    screen_->filterBar()->chooseCamera(f_.gate);
    QVERIFY(settled());
    screen_->showExportDialog();
    auto* d = qobject_cast<ExportDialog*>(opened_);
    QVERIFY(d);
    QCOMPARE(d->cameraMenu()->count(), 13);  // "All cameras" and all twelve
    QCOMPARE(d->cameraMenu()->currentText(), QStringLiteral("North Gate"));
    QCOMPARE(d->mode(), ExportDialog::DateMode::day);
    // The day is preset to midnight UTC of the fixed date, not to the fixed time itself.
    QCOMPARE(d->choice().filter.day, QDateTime(kFixtureNow.date(), QTime(0, 0), Qt::UTC));
    d->cancel();
    // Cancelling must not start an export.
    QVERIFY(!screen_->exporting());
    screen_->filterBar()->chooseCamera(std::nullopt);
    QVERIFY(settled());
  }

  void exportsIntoDownloads() {
    // The folder has to be absent here, or the test would not show that the export creates it.
    QVERIFY(!QFileInfo::exists(downloads()));
    // Confirms that the redirection in main() took effect before anything is written.
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), downloads());
    LogQueryFilter today = toQueryFilter(QuickFilter::today, kFixtureNow);
    // Well above the 26 rows of today, so the limit does not cut the file short.
    today.limit = 1000;
    // Gives the saved path on success and otherwise the toast's whole text, so a failed comparison
    // prints the reason. An empty string means the export did not start or took over a minute.
    auto run = [&](const QString& format) -> QString {
      screen_->performExport(today, format);
      // exporting() must be true as soon as performExport() returns; otherwise the wait would end
      // at once and read an older toast.
      if (!screen_->exporting() || !waitFor([&] { return !screen_->exporting(); }, 60000)) return {};
      const QString prefix = QStringLiteral("Export completed!\nSaved to: ");
      return lastToast().startsWith(prefix) ? lastToast().mid(prefix.size()) : lastToast();
    };
    const QString csv = run("csv");
    QCOMPARE(csv, downloads() + "/korvane_logs_2026-03-15_18-00-00.csv");
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY2(bytes.contains("P00") && bytes.contains("P24") && bytes.contains("UNREADABLE"), bytes.left(300));
    QVERIFY(!bytes.contains("Y0"));
    // Header and the 26 rows of today (fields hold no line breaks).
    QCOMPARE(bytes.trimmed().count('\n') + 1, 27);

    // Same second, same stamp: the second export gets a name of its own.
    const QString csv2 = run("csv");
    QCOMPARE(csv2, downloads() + "/korvane_logs_2026-03-15_18-00-00_2.csv");
    QVERIFY(QFileInfo::exists(csv));

    const QString pdf = run("pdf");
    // Only a name already taken gets a number, and the ending is part of the name, so the PDF
    // keeps the plain stamp.
    QCOMPARE(pdf, downloads() + "/korvane_logs_2026-03-15_18-00-00.pdf");
    QProcess p;
    // "-" sends the text to standard output. The tool must be installed: if it cannot start, the
    // wait below fails.
    p.start("pdftotext", {pdf, "-"});
    QVERIFY(p.waitForFinished(30000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(text.contains("P00") && text.contains("North Gate"), qPrintable(text.left(500)));
    QVERIFY(!text.contains("OLD1"));
    // No partial files left behind.
    QCOMPARE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden).size(), 3);
  }

  void exportWithoutRows() {
    log().applyQuickFilter(QuickFilter::yesterday);
    QVERIFY(settled());
    // None of yesterday's three rows came from this camera, so the page is empty.
    screen_->filterBar()->chooseCamera(f_.gate);
    QVERIFY(settled());
    // Still points to an earlier dialog; cleared so that only this click could set it.
    opened_ = nullptr;
    screen_->exportButton()->click();
    QVERIFY(!opened_);
    QCOMPARE(lastToast(), QStringLiteral("No logs to export."));
  }
};

int main(int argc, char** argv) {
  qputenv("XDG_CONFIG_HOME", configHome().path().toUtf8());
  qputenv("HOME", (configHome().path() + "/home").toUtf8());
  // Creates the home folder but not Downloads, which is left to the export.
  QDir().mkpath(configHome().path() + "/home");
  // Qt reads this file from the config folder to find the download location, so it must be written
  // before the first lookup.
  QFile dirs(configHome().path() + "/user-dirs.dirs");
  if (!dirs.open(QIODevice::WriteOnly)) return 1;
  dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  dirs.close();
  QApplication app(argc, argv);
  AppTheme::apply(app);
  // Declared after the application so that its widgets are destroyed before it.
  AnalyticsITest t;
  return QTest::qExec(&t, argc, argv);
}
#include "analytics_itest.moc"
