// How the detection-log screen looks in a real window: the table with
// thumbnails, the details dialog, the export dialog, the empty state, the
// error view and the loading skeleton. Pictures go to the artefact folder.
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "features/analytics/analytics_screen.h"
#include "features/analytics/filter_bar.h"
#include "features/analytics/log_fixture.h"
#include "features/analytics/log_table.h"
#include "support/drop_down.h"
#include "support/screen_walk.h"
#include "support/screenshot.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;

// The slots share one window and run in the order they are declared. emptyAndError() stops the
// server for good, so a slot that needs an answer must stand before it; skeleton() can follow
// because it needs none.
class AnalyticsWTest : public QObject {
  Q_OBJECT
  LogFixture f_;
  // Owns screen_ and is destroyed before f_, whose context the screen uses.
  std::unique_ptr<QWidget> window_;
  AnalyticsScreen* screen_ = nullptr;

  AnalyticsNotifier& log() { return analyticsProvider(*f_.ctx); }
  bool settled() {
    return waitFor([&] { return log().value() && !log().value()->isLoading; }, 15000);
  }

 private slots:
  void initTestCase() {
    QString why;
    QVERIFY2(f_.start(&why), qPrintable(why));
    window_ = std::make_unique<QWidget>();
    window_->setObjectName("window");
    // The rule is tied to the object name; without the selector the background would also pass to
    // the child widgets.
    window_->setStyleSheet(QStringLiteral("#window { background: %1; }").arg(AppTheme::css(AppTheme::appBarBackground)));
    window_->resize(1440, 900);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    screen_ = new AnalyticsScreen(*f_.ctx, window_.get());
    layout->addWidget(screen_);
    QVERIFY(showActive(*window_));
    QVERIFY(settled());
  }

  void tableWithThumbnails() {
    // Also prepares detailsDialog(), which takes its two entries from the top of today's list.
    VERIFY_NO_FAULTS(chooseByClick(screen_->filterBar()->periodMenu(), "Today", "period"));
    QVERIFY(settled());
    spin(300);
    QVERIFY(!saveScreenshot(window_.get(), "analytics_log_table").isEmpty());
  }

  void detailsDialog() {
    const LogEntry first = log().value()->logs().at(0);
    screen_->showLogDetails(first);
    // No dialog opener is installed here, so the real dialog appears and the test waits until it
    // is visible.
    QVERIFY(waitFor([&] { return screen_->detailsDialog() && screen_->detailsDialog()->isVisible(); }));
    spin(300);
    QVERIFY(!saveScreenshot(screen_->detailsDialog(), "analytics_details_dialog").isEmpty());
    // Closed before the second entry is opened; otherwise the next wait could be met by this
    // dialog still being on screen.
    screen_->detailsDialog()->reject();
    // The second entry of today is the one whose image is not found.
    const LogEntry missing = log().value()->logs().at(1);
    screen_->showLogDetails(missing);
    QVERIFY(waitFor([&] { return screen_->detailsDialog() && screen_->detailsDialog()->isVisible(); }));
    spin(300);
    QVERIFY(!saveScreenshot(screen_->detailsDialog(), "analytics_details_image_not_found").isEmpty());
    screen_->detailsDialog()->reject();
    spin(200);
  }

  void exportDialog() {
    screen_->showExportDialog();
    QVERIFY(waitFor([&] { return screen_->exportDialog() && screen_->exportDialog()->isVisible(); }));
    screen_->exportDialog()->setFormat("csv");
    spin(300);
    QVERIFY(!saveScreenshot(screen_->exportDialog(), "analytics_export_dialog").isEmpty());
    // An empty string means no fault; otherwise the comparison prints the text it got.
    QCOMPARE(dialogLookFault(screen_->exportDialog()), QString());
    QVERIFY(!saveScreenGrab(window_.get(), "analytics_export_dialog_window").isEmpty());
    screen_->exportDialog()->setMode(ExportDialog::DateMode::monthYear);
    spin(200);
    QVERIFY(!saveScreenshot(screen_->exportDialog(), "analytics_export_dialog_month").isEmpty());
    screen_->exportDialog()->cancel();
    spin(200);
  }

  void rangeDialogAndCalendar() {
    // Removes the "Today" period, so the range dialog is opened with no period chosen.
    screen_->filterBar()->choosePeriod(std::nullopt);
    QVERIFY(settled());
    screen_->filterBar()->openRangeDialog();
    DateRangeDialog* range = nullptr;
    QVERIFY(waitFor([&] {
      // The dialog is looked up among the open ones by its type, and range stays null until a
      // visible one turns up.
      for (QWidget* w : openDialogs())
        if (auto* d = qobject_cast<DateRangeDialog*>(w); d && d->isVisible()) range = d;
      return range != nullptr;
    }));
    spin(300);
    QVERIFY(!saveScreenshot(range, "analytics_range_dialog").isEmpty());
    range->pickFrom();
    BaseDialog* calendar = nullptr;
    QVERIFY(waitFor([&] {
      // The type alone is not enough, since the cast accepts every dialog derived from BaseDialog;
      // the title picks out the calendar.
      for (QWidget* w : openDialogs())
        if (auto* d = qobject_cast<BaseDialog*>(w); d && d->isVisible() && d->title() == "Select date") calendar = d;
      return calendar != nullptr;
    }));
    spin(300);
    QVERIFY(!saveScreenshot(calendar, "analytics_date_picker").isEmpty());
    // The calendar was opened from the range dialog, so it is closed first.
    calendar->reject();
    range->reject();
    spin(200);
  }

  void emptyAndError() {
    screen_->filterBar()->chooseCamera(f_.park);
    QVERIFY(settled());
    spin(200);
    QVERIFY(!saveScreenshot(window_.get(), "analytics_empty_filtered").isEmpty());
    // Takes the camera filter off again, so the failed load is not mixed with the empty state.
    screen_->filterBar()->chooseCamera(std::nullopt);
    QVERIFY(settled());

    // The server goes away: the error view under the figures and filters.
    f_.server.stop();
    log().refresh();
    // settled() would not do here, because it does not tell a failed load from a good one. The
    // wait is for the error itself, with a longer limit than usual.
    QVERIFY(waitFor([&] { return log().value() && log().value()->error.has_value(); }, 40000));
    spin(200);
    QVERIFY(!saveScreenshot(window_.get(), "analytics_error").isEmpty());
  }

  void skeleton() {
    // A holder that never answers shows the loading placeholders.
    QWidget w;
    w.resize(1440, 900);
    w.setObjectName("window");
    w.setStyleSheet(QStringLiteral("#window { background: %1; }").arg(AppTheme::css(AppTheme::appBarBackground)));
    auto* l = new QVBoxLayout(&w);
    l->setContentsMargins(24, 24, 24, 24);
    QWidget* sk = nullptr;
    {
      // The skeleton part of a fresh screen whose holder has no value yet.
      auto* probe = new AnalyticsScreen(*f_.ctx, &w);
      sk = probe->skeleton();
      // Deleting a widget deletes its children, so the skeleton is moved to the window before its
      // screen goes. From then on the window owns it.
      sk->setParent(&w);
      delete probe;
    }
    l->addWidget(sk);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    spin(500);
    QVERIFY(!saveScreenshot(&w, "analytics_loading_skeleton").isEmpty());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Applied before the test object builds any widget, so every picture shows the app's theme.
  AppTheme::apply(app);
  AnalyticsWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "analytics_wtest.moc"
