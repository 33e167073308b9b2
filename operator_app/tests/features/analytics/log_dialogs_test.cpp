// The custom-range dialog and the export dialog with an injected date
// picker and dialog opener, over a loopback stub holding twelve cameras:
// picker bounds, a backwards range swapped, Clear and close, the export
// dialog's start modes, kept range across modes, blank plate, every camera
// offered, and a pre-selected camera the list does not hold.
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/app_context.h"
#include "features/analytics/date_picker.h"
#include "features/analytics/export_dialog.h"
#include "features/analytics/filter_bar.h"
#include "features/analytics/fixed_clock.h"
#include "features/cameras/camera_list_state.h"
#include "support/manual_scheduler.h"
#include "support/stub_http_server.h"
#include "support/wait.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// Mid-March, with ten hours of the day gone, so the dates below can be written out: "last 7 days"
// starts on 8 March, and the latest day a picker may offer is the 15th.
const QDateTime kNow(QDate(2026, 3, 15), QTime(10, 0), Qt::UTC);  // the stamps' clock

struct Picks {
  QList<DatePickRequest> asked;
  // Taken from the front, one for each picker call. A test that queues nothing therefore plays a
  // user who dismisses the picker.
  QList<std::optional<QDate>> answers;  // given in order; none = dismissed
};

}  // namespace

// One object runs all the test functions, so opened_ and picks_ carry over from one to the next,
// and each test sets the answers it needs. ctx_ is declared after the services it is built from
// and so is destroyed before them.
class LogDialogsTest : public QObject {
  Q_OBJECT
  StubHttpServer stub_;
  HttpClient http_;
  MemoryTokenStore tokens_, plain_;
  FixedClock clock_{kNow};
  ManualScheduler scheduler_;
  std::unique_ptr<AppContext> ctx_;
  QDialog* opened_ = nullptr;
  Picks picks_;

 private slots:
  void initTestCase() {
    QJsonArray cams;
    for (int i = 1; i <= 12; ++i)
      cams.append(QJsonObject{{"camera_id", i},
                              {"name", QStringLiteral("Lane %1").arg(i)},
                              {"location", QJsonValue()},
                              {"rtsp_url", "rtsp://x"},
                              {"status", "inactive"},
                              {"is_live", false},
                              {"monitoring_line", QJsonArray()}});
    // The answer is in place before the client is given its address and before the camera list is
    // first read.
    stub_.answer("GET", "/api/cameras",
                 {200, QJsonDocument(QJsonObject{{"success", true}, {"content", QJsonObject{{"cameras", cams}}}})
                           .toJson()});
    http_.initialize({.baseUrl = stub_.baseUrl()});
    ctx_ = std::make_unique<AppContext>(
        AppServices{.http = http_, .tokens = tokens_, .plain = plain_, .credentials = {}, .clock = clock_});
    // The dialogs are built only after the list has arrived; the camera menu count in
    // exportChoices depends on all twelve being there.
    QVERIFY(waitFor([&] { return cameraListProvider(*ctx_).cameras().size() == 12; }));
    // The opener only keeps the pointer: nothing is shown or run modally, and the finish callback
    // is dropped. The tests then drive the dialog by calling its methods directly.
    setDialogOpener([this](QDialog* d, std::function<void(int)>) { opened_ = d; });
    // The request is recorded and done is called before the picker returns, so a pickFrom() or
    // pickTo() has had its whole effect by the next line of the test.
    setDatePicker([this](QWidget*, const DatePickRequest& r, DatePickDone done) {
      picks_.asked << r;
      done(picks_.answers.isEmpty() ? std::nullopt : picks_.answers.takeFirst());
    });
  }

  void rangeDialogBoundsSwapClearAndClose() {
    FilterBar bar(scheduler_, clock_);
    QList<std::pair<std::optional<QDate>, std::optional<QDate>>> sent;
    bar.onDateRange = [&](auto s, auto e) { sent << std::pair(s, e); };
    bar.choosePeriod(std::nullopt);

    bar.openRangeDialog();
    // opened_ is a plain QDialog pointer; the cast gives null for another dialog type, and QVERIFY
    // then ends the test before d is used.
    auto* d = qobject_cast<DateRangeDialog*>(opened_);
    QVERIFY(d);
    QCOMPARE(d->fromField()->text(), QStringLiteral("Select\u2026"));
    picks_.answers = {QDate(2026, 3, 10), QDate(2026, 3, 4)};
    d->pickFrom();
    QCOMPARE(picks_.asked.last().first, QDate(2020, 1, 1));
    QCOMPARE(picks_.asked.last().last, kNow.date());
    QCOMPARE(picks_.asked.last().initial, kNow.date());
    // "To" can start no earlier than From.
    d->pickTo();
    QCOMPARE(picks_.asked.last().first, QDate(2026, 3, 10));
    // No To is chosen yet, so its picker opens on today, not on the From day that bounds it.
    QCOMPARE(picks_.asked.last().initial, kNow.date());
    QCOMPARE(d->toField()->text(), QStringLiteral("03/04/2026"));
    // A dismissed picker changes nothing.
    d->pickFrom();
    QCOMPARE(d->fromField()->text(), QStringLiteral("03/10/2026"));
    d->apply();
    QCOMPARE(sent.size(), 1);
    // The fields held 10 March and 4 March as picked; the swap shows in what apply() sends and in
    // the button text.
    QCOMPARE(sent[0].first, QDate(2026, 3, 4));
    QCOMPARE(sent[0].second, QDate(2026, 3, 10));
    QCOMPARE(bar.rangeButton()->text(), QStringLiteral("03/04/2026 \u2013 03/10/2026"));

    // Only a From: a start and no end.
    bar.openRangeDialog();
    d = qobject_cast<DateRangeDialog*>(opened_);
    // The reopened dialog starts from the swapped range, so its From is the 4th and its To the
    // 10th.
    QCOMPARE(d->start(), QDate(2026, 3, 4));
    // A From after the old To: the To picker opens on the From day.
    picks_.answers = {QDate(2026, 3, 12)};
    d->pickFrom();
    d->pickTo();
    // The old To is the 10th and the new From the 12th, so the opening day moves up to the 12th to
    // stay within the picker's bounds. No answer is left, so this To pick is dismissed.
    QCOMPARE(picks_.asked.last().initial, QDate(2026, 3, 12));
    d->clearRange();
    // The additional parentheses keep the commas of the template arguments from being read as
    // macro arguments.
    QCOMPARE(sent.last(), (std::pair<std::optional<QDate>, std::optional<QDate>>(std::nullopt, std::nullopt)));
    QCOMPARE(bar.rangeButton()->text(), QStringLiteral("Pick range"));
    bar.openRangeDialog();
    d = qobject_cast<DateRangeDialog*>(opened_);
    picks_.answers = {QDate(2026, 3, 1)};
    d->pickFrom();
    d->apply();
    QCOMPARE(sent.last().first, QDate(2026, 3, 1));
    QCOMPARE(sent.last().second, std::nullopt);
    // A start alone is sent to the listener, yet the button shows a range only when both ends are
    // known.
    QCOMPARE(bar.rangeButton()->text(), QStringLiteral("Pick range"));

    // Closed with the cross: nothing sent.
    bar.openRangeDialog();
    d = qobject_cast<DateRangeDialog*>(opened_);
    d->reject();
    // The three are the first apply, the clear and the apply with only a From; reject() adds none.
    QCOMPARE(sent.size(), 3);
  }

  void exportDialogStartsFromTheFilter_data() {
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("mode");
    QTest::newRow("today") << int(QuickFilter::today) << int(ExportDialog::DateMode::day);
    QTest::newRow("last7") << int(QuickFilter::last7Days) << int(ExportDialog::DateMode::range);
    QTest::newRow("thisMonth") << int(QuickFilter::thisMonth) << int(ExportDialog::DateMode::monthYear);
    QTest::newRow("all") << int(QuickFilter::all) << int(ExportDialog::DateMode::none);
  }
  void exportDialogStartsFromTheFilter() {
    QFETCH(int, period);
    QFETCH(int, mode);
    // The mode follows from which fields the filter carries: a day, a start and end, a month and
    // year, or none of them. The enums travel through the data table as int and are cast back
    // here.
    ExportDialog d(*ctx_, 250, toQueryFilter(QuickFilter(period), kNow), {});
    QCOMPARE(int(d.mode()), mode);
    QCOMPARE(d.limit(), 1000);
    QCOMPARE(d.format(), QStringLiteral("pdf"));
    const LogQueryFilter f = d.choice().filter;
    // The period's filter asks for one page of 10; the export replaces that with its own limit,
    // 1000 even when only 250 rows match.
    QCOMPARE(f.limit, 1000);
    QCOMPARE(f.offset, 0);
    if (QuickFilter(period) == QuickFilter::today) QCOMPARE(f.day, QDateTime(kNow.date(), QTime(0, 0), Qt::UTC));
    if (QuickFilter(period) == QuickFilter::thisMonth) QCOMPARE(f.month, 3);
  }

  void exportChoices() {
    LogQueryFilter current = toQueryFilter(QuickFilter::last7Days, kNow);
    current.cameraId = 42;  // not in the list
    current.plateNumber = "   ";
    std::optional<ExportChoice> answer;
    // Kept apart from answer, because an empty answer means cancelled and must not look like a
    // callback that never ran.
    bool answered = false;
    ExportDialog d(*ctx_, 4321, current, [&](std::optional<ExportChoice> c) {
      answer = c;
      answered = true;
    });
    // Every camera, and the pre-selected one stays selected and exported.
    QCOMPARE(d.cameraMenu()->count(), 14);
    QCOMPARE(d.cameraMenu()->currentText(), QStringLiteral("Camera #42"));
    QCOMPARE(d.cameraMenu()->itemText(12), QStringLiteral("Lane 12"));

    // Range → day → range keeps the range; only the active mode is sent.
    d.setMode(ExportDialog::DateMode::day);
    picks_.answers = {QDate(2026, 3, 2)};
    d.pickDay();
    QCOMPARE(d.choice().filter.startDate, std::nullopt);
    QCOMPARE(d.choice().filter.day, QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC));
    d.setMode(ExportDialog::DateMode::range);
    // 15 March less seven days is the 8th: the start that came with the filter, untouched by the
    // day picked in between.
    QCOMPARE(d.choice().filter.startDate, QDateTime(QDate(2026, 3, 8), QTime(0, 0), Qt::UTC));
    QCOMPARE(d.choice().filter.day, std::nullopt);
    // A From after the To is sent swapped.
    picks_.answers = {QDate(2026, 3, 14)};
    // True picks the From bound and false the To bound. From becomes the 14th and To the 9th, and
    // choice() puts them in order without the dialog being closed.
    d.pickRangeBound(true);
    picks_.answers = {QDate(2026, 3, 9)};
    d.pickRangeBound(false);
    QCOMPARE(d.choice().filter.startDate, QDateTime(QDate(2026, 3, 9), QTime(0, 0), Qt::UTC));
    QCOMPARE(d.choice().filter.endDate, QDateTime(QDate(2026, 3, 14), QTime(0, 0), Qt::UTC));

    d.setFormat("csv");
    d.setLimit(4321);
    d.exportNow();
    QVERIFY(answered && answer);
    QCOMPARE(answer->format, QStringLiteral("csv"));
    QCOMPARE(answer->filter.cameraId, 42);
    QCOMPARE(answer->filter.plateNumber, std::nullopt);  // blanks only
    QCOMPARE(answer->filter.limit, 4321);

    bool cancelled = false;
    // An empty answer sets the flag, so the check fails both when reject() sends a choice and when
    // it sends nothing.
    ExportDialog c(*ctx_, 10, {}, [&](std::optional<ExportChoice> r) { cancelled = !r; });
    c.reject();  // the close box
    QVERIFY(cancelled);
  }
};

int main(int argc, char** argv) {
  // Widgets need the application object first; as it is made before t, it also outlives the test
  // object and its context.
  QApplication app(argc, argv);
  LogDialogsTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "log_dialogs_test.moc"
