// The detection-log screen over a loopback stub: the skeleton until the first
// answer, the first query's body, the key figures of a page (an unread plate
// left out of the average), "Active Now" before and after its data, a failed
// export's toast with no file written, and a screen built again showing the
// held page at once with the holder's filters; an export that ends while the
// screen is hidden still finishes.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/app_context.h"
#include "features/analytics/analytics_screen.h"
#include "features/analytics/export_dialog.h"
#include "features/analytics/filter_bar.h"
#include "features/analytics/log_table.h"
#include "features/analytics/fixed_clock.h"
#include "support/api_answers.h"
#include "support/screenshot.h"
#include "ui/shimmer.h"
#include "support/stub_http_server.h"
#include "support/wait.h"
#include "ui/app_notification.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

QTemporaryDir& home() {
  static QTemporaryDir dir;
  return dir;
}

QJsonObject row(const QString& id, const QString& plate, QJsonValue confidence, const QString& direction) {
  return {{"log_id", id}, {"camera_id", 1}, {"camera_name", "Gate"}, {"plate_number", plate},
          {"confidence", confidence}, {"direction", direction}, {"image_paths", QJsonArray()},
          {"timestamp", "2026-03-15 08:00:00"}};
}

}  // namespace

class AnalyticsScreenTest : public QObject {
  Q_OBJECT
  StubHttpServer stub_;
  HttpClient http_;
  MemoryTokenStore tokens_, plain_;
  FixedClock clock_{QDateTime(QDate(2026, 3, 15), QTime(9, 30), Qt::UTC)};  // the stamps' clock
  std::unique_ptr<AppContext> ctx_;

 private slots:
  void initTestCase() {
    const QJsonArray logs{row("a", "AB1", 0.9, "in"), row("b", "AB1", 0.7, "IN"), row("c", "UNREADABLE", QJsonValue(), "out")};
    stub_.answer("POST", "/api/logs/query",
                 {200, envelope({{"logs", logs}, {"total", 3}, {"limit", 10}, {"offset", 0}}), {{"Content-Type", "application/json"}}, 300});
    stub_.answer("GET", "/api/cameras", {200, envelope({{"cameras", QJsonArray()}})});
    stub_.answer("GET", "/api/dwell/active",
                 {200, envelope({{"vehicles", QJsonArray()}, {"count", 0}}), {{"Content-Type", "application/json"}}, 900});
    stub_.answer("POST", "/api/logs/export/", {422, R"({"detail":[{"type":"less_than_equal","loc":["body","limit"],"msg":"Input should be less than or equal to 5000","input":9000}]})"});
    http_.initialize({.baseUrl = stub_.baseUrl()});
    ctx_ = std::make_unique<AppContext>(
        AppServices{.http = http_, .tokens = tokens_, .plain = plain_, .credentials = {}, .clock = clock_});
  }

  void firstLoadFiguresAndExportFailure() {
    QWidget window;
    window.resize(1400, 900);
    auto* screen = new AnalyticsScreen(*ctx_, &window);
    screen->resize(1400, 900);
    window.show();
    QVERIFY(screen->skeleton()->isVisible());
    const auto shimmers = screen->skeleton()->findChildren<Shimmer*>();
    QVERIFY(shimmers.size() > 50);
    QVERIFY(shimmers.first()->running());
    auto& log = analyticsProvider(*ctx_);
    QVERIFY(waitFor([&] { return log.value() && !log.value()->isLoading; }));
    QVERIFY(!screen->skeleton()->isVisible());
    for (Shimmer* b : shimmers) QVERIFY(!b->running());  // no sweeping behind the table
    QCOMPARE(QJsonDocument::fromJson(stub_.requests().last().body).object(),
             (QJsonObject{{"start_date", "2026-03-08T00:00:00.000"}, {"end_date", "2026-03-15T09:30:00.000"},
                          {"limit", 10}, {"offset", 0}}));
    for (const auto& r : stub_.requests())
      if (r.target.startsWith("/api/logs/query")) QCOMPARE(QJsonDocument::fromJson(r.body).object().size(), 4);

    const auto v = screen->figureValues();
    QCOMPARE(v[0]->text(), QStringLiteral("3"));
    QCOMPARE(v[1]->text(), QStringLiteral("2"));
    QCOMPARE(v[2]->text(), QStringLiteral("80.0%"));  // the unread plate left out
    QCOMPARE(v[3]->text(), QStringLiteral("2 / 1"));
    QCOMPARE(v[4]->text(), QStringLiteral("\u2014"));  // vehicles present not loaded yet
    // Read out, the placeholder says what it is rather than a glyph.
    QCOMPARE(QAccessible::queryAccessibleInterface(v[4])->text(QAccessible::Name), QStringLiteral("No value"));
    QVERIFY(waitFor([&] { return v[4]->text() == QStringLiteral("0"); }));
    QCOMPARE(QAccessible::queryAccessibleInterface(v[4])->text(QAccessible::Name), QStringLiteral("0"));
    QCOMPARE(screen->table()->rows().size(), 3);
    QVERIFY(screen->table()->pager()->isHidden());

    LogQueryFilter f;
    f.limit = 9000;
    screen->performExport(f, "csv");
    QVERIFY(screen->exporting());
    QCOMPARE(screen->exportButton()->text(), QStringLiteral("Exporting\u2026"));
    QVERIFY(!screen->exportButton()->isEnabled());
    QVERIFY(waitFor([&] { return !screen->exporting(); }));
    const auto toasts = AppNotification::desktopToasts();
    QVERIFY(!toasts.isEmpty());
    QVERIFY2(toasts.last()->message().startsWith("Export failed: "), qPrintable(toasts.last()->message()));
    QCOMPARE(screen->exportButton()->text(), QStringLiteral("Export"));
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QVERIFY(downloads.startsWith(home().path()));
    QCOMPARE(QDir(downloads).entryList(QDir::Files | QDir::Hidden).size(), 0);

    // The holder keeps its page and filter; a new screen shows them at once.
    log.applyQuickFilter(QuickFilter::yesterday);
    QVERIFY(waitFor([&] { return log.value() && !log.value()->isLoading; }));
    delete screen;
    auto* again = new AnalyticsScreen(*ctx_, &window);
    again->resize(1400, 900);
    QVERIFY(!again->skeleton()->isVisible());
    QCOMPARE(again->table()->rows().size(), 3);
    QCOMPARE(again->filterBar()->periodMenu()->currentText(), QStringLiteral("Yesterday"));
  }

  // The operator picks "Dwell Time" while the export runs: the screen is
  // hidden, not gone, so the dialog's answer still starts the export and its
  // end still clears "Exporting…" and shows the toast.
  void exportEndsWhileHidden_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("toast");
    QTest::newRow("saved") << 200 << "Export completed!\nSaved to: ";
    QTest::newRow("failed") << 422 << "Export failed: ";
  }
  void exportEndsWhileHidden() {
    QFETCH(int, status);
    QFETCH(QString, toast);
    stub_.answer("POST", "/api/logs/export/",
                 status == 200 ? StubAnswer{200, "plate,camera\n", {{"Content-Type", "text/csv"}}, 400}
                               : StubAnswer{422, R"({"detail":"Limit too large"})", {{"Content-Type", "application/json"}}, 400});
    QWidget window;
    window.resize(1400, 900);
    auto* stack = new QStackedLayout(&window);
    auto* screen = new AnalyticsScreen(*ctx_, &window);
    auto* dwell = new QWidget(&window);
    stack->addWidget(screen);
    stack->addWidget(dwell);
    window.show();
    auto& log = analyticsProvider(*ctx_);
    QVERIFY(waitFor([&] { return log.value() && !log.value()->isLoading; }));
    screen->showExportDialog();
    QPointer<ExportDialog> dialog = screen->exportDialog();
    QVERIFY(dialog);
    dialog->setFormat("csv");
    stack->setCurrentWidget(dwell);
    QVERIFY(!screen->isVisible());
    const auto toastsBefore = AppNotification::desktopToasts().size();
    dialog->exportNow();  // answered while the screen is hidden
    QVERIFY(screen->exporting());
    QCOMPARE(screen->exportButton()->text(), QStringLiteral("Exporting\u2026"));
    QVERIFY(waitFor([&] { return !screen->exporting(); }, 5000));
    QCOMPARE(screen->exportButton()->text(), QStringLiteral("Export"));
    QVERIFY(screen->exportButton()->isEnabled());
    const auto toasts = AppNotification::desktopToasts();
    QVERIFY(toasts.size() > toastsBefore);
    QVERIFY2(toasts.last()->message().startsWith(toast), qPrintable(toasts.last()->message()));
    spin(400);  // the toast's slide-in
    QVERIFY(!saveScreenshot(&window, QStringLiteral("log_export_ended_while_hidden_%1").arg(status)).isEmpty());
  }
};

int main(int argc, char** argv) {
  qputenv("HOME", home().path().toUtf8());
  qputenv("XDG_CONFIG_HOME", home().path().toUtf8());
  QApplication app(argc, argv);
  AnalyticsScreenTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "analytics_screen_test.moc"
