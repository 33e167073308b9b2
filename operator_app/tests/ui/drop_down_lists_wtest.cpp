// Every drop-down of every dialog and screen, used as a person uses it, in a
// real window at 1024 x 680 against the real server: opened by a mouse
// press on the control, every entry its list shows is drawn whole inside the
// list (a list longer than its visible maximum is scrolled by the wheel),
// and a click where the last entry is drawn chooses it; what was chosen is
// read back where it is used (the camera dialogs' direction from the
// server). The focus a press gives the control must not cut its list.
// Pictures: drop_down_*.png in the artefact folder, the open list included.
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

#include "core/clock.h"
#include "features/analytics/analytics_screen.h"
#include "features/analytics/analytics_state.h"
#include "features/analytics/date_picker.h"
#include "features/analytics/export_dialog.h"
#include "features/analytics/filter_bar.h"
#include "features/cameras/camera_dialogs.h"
#include "features/cameras/camera_list_state.h"
#include "features/cameras/cameras_screen.h"
#include "features/dashboard/dashboard_layout.h"
#include "features/dwell/dwell_dialogs.h"
#include "features/dwell/dwell_screen.h"
#include "features/dwell/dwell_state.h"
#include "support/drop_down.h"
#include "support/screen_walk.h"
#include "support/screenshot.h"
#include "support/server_process.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"
#include "ui/main_window.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

const QString kUser = QStringLiteral("list_op");
const QString kPassword = QStringLiteral("gate-secret");

// Chooses the last entry by a click where it is drawn (drop_down.h), with
// a picture of the open list when `shot` names one.
QStringList chooseLast(QComboBox* box, const QString& what, QWidget* window, const QString& shot = {}) {
  return chooseByClick(box, box->count() - 1, what, [&] {
    if (!shot.isEmpty()) saveScreenGrab(window, shot);
  });
}

// A menu that drops down from a button, used the same way: every entry
// inside the menu, the last enabled one (other than `keep`) clicked where
// it is drawn; its text.
QString chooseLastInMenu(QMenu* menu, const QString& row, QStringList& faults, QWidget* window,
                         const QString& shot = {}, const QString& keep = {}) {
  const auto fault = [&](const QString& what) { faults << row + QStringLiteral(": ") + what; };
  if (!menu || !waitFor([&] { return menu->isVisible(); }, 3000)) {
    fault(QStringLiteral("no menu opened on a press"));
    return {};
  }
  spin(200);
  if (!menu->isVisible()) {
    fault(QStringLiteral("the menu closed before the click"));
    return {};
  }
  QAction* last = nullptr;
  for (QAction* a : menu->actions()) {
    if (!a->isVisible() || a->isSeparator()) continue;
    const QRect r = menu->actionGeometry(a);
    if (r.isEmpty() || !menu->rect().contains(r))
      fault(QStringLiteral("entry \"%1\" outside its menu").arg(a->text()));
    if (a->isEnabled() && a->text() != keep) last = a;
  }
  if (!menu->screen()->geometry().contains(menu->geometry())) fault(QStringLiteral("the menu runs off the screen"));
  if (!shot.isEmpty()) saveScreenGrab(window, shot);
  if (!last) {
    fault(QStringLiteral("no entry to choose"));
    menu->close();
    return {};
  }
  const QString text = last->text();
  QPointer<QMenu> open(menu);
  clickAt(menu, menu->actionGeometry(last).center());
  if (!waitFor([&] { return !open || !open->isVisible(); }, 3000)) {
    fault(QStringLiteral("the menu stayed open after a click on an entry"));
    open->close();
  }
  return text;
}

// The month menu of a calendar's navigation bar, opened by a press on the
// month; a month chosen by a click on the last enabled entry other than the
// month shown (months past the calendar's last day are disabled).
void chooseLastMonth(QCalendarWidget* calendar, const QString& row, QStringList& faults, QWidget* window) {
  auto* month = calendar ? calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton")) : nullptr;
  if (!month || !month->isVisible()) {
    faults << row + QStringLiteral(": no month button");
    return;
  }
  QMenu* menu = month->menu();
  const auto monthName = [calendar] { return calendar->locale().standaloneMonthName(calendar->monthShown()); };
  const QString before = monthName();
  // The menu opens on the press and may run its own loop until it closes.
  QString chosen;
  bool done = false;
  QTimer::singleShot(0, month, [&, menu] {
    chosen = chooseLastInMenu(menu, row, faults, window, {}, before);
    done = true;
  });
  QTest::mousePress(month, Qt::LeftButton, {}, month->rect().center());
  if (!waitFor([&] { return done; }, 10000)) {
    faults << row + QStringLiteral(": the month menu was not used");
    return;
  }
  if (!chosen.isEmpty() && !waitFor([&] { return monthName() == chosen; }, 2000))
    faults << row + QStringLiteral(": chose %1, the calendar shows %2").arg(chosen, monthName());
}

// The year typed into the calendar's year box (opened by a click on the
// year) is the year shown, in the month shown before.
void typeYear(QCalendarWidget* calendar, int year, const QString& row, QStringList& faults) {
  auto* button = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_yearbutton"));
  auto* box = calendar->findChild<QSpinBox*>(QStringLiteral("qt_calendar_yearedit"));
  if (!button || !box) {
    faults << row + QStringLiteral(": no year button");
    return;
  }
  const int month = calendar->monthShown();
  QTest::mouseClick(button, Qt::LeftButton);
  if (!waitFor([&] { return box->isVisible() && box->hasFocus(); }, 3000)) {
    faults << row + QStringLiteral(": the year box did not open");
    return;
  }
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(box, QString::number(year));
  QTest::keyClick(box, Qt::Key_Return);
  if (!waitFor([&] { return calendar->yearShown() == year && calendar->monthShown() == month; }, 2000))
    faults << row + QStringLiteral(": typed %1 in month %2, the calendar shows %3-%4")
                        .arg(year)
                        .arg(month)
                        .arg(calendar->yearShown())
                        .arg(calendar->monthShown());
}

}  // namespace

class DropDownListsWTest : public QObject {
  Q_OBJECT
  ServerProcess server_;
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<MainWindow> window_;
  qint64 gate_ = 0;  // the oldest camera: the last entry of every camera list
  qint64 yard_ = 0;

  DashboardLayout* dashboard() const { return qobject_cast<DashboardLayout*>(window_->currentPage()); }

  std::optional<Camera> stored(qint64 id) {
    auto& list = cameraListProvider(app_->ctx());
    list.refresh();  // read back from the server
    if (!waitFor([&] { return !list.isLoading(); }, 15000)) return std::nullopt;
    return list.cameraById(id);
  }

 private slots:
  void initTestCase() {
    QVERIFY2(server_.start(), qPrintable(server_.log()));
    app_ = std::make_unique<TestApp>(server_);
    window_ = std::make_unique<MainWindow>(app_->ctx());
    QVERIFY(showAtSignInPage(*window_, *app_, {1024, 680}));
    QVERIFY(registerAndSignIn(*window_, *app_, kUser, kPassword));
    QVERIFY(dashboard());
    CreateCameraRequest gate = idleGateCamera();  // stored with the direction "in"
    gate_ = addCamera(app_->ctx(), gate);
    CreateCameraRequest yard = gate;
    yard.name = QStringLiteral("Yard East");
    yard.rtspUrl = QStringLiteral("rtsp://127.0.0.1:1/yard");
    yard.entranceDirection.reset();
    yard_ = addCamera(app_->ctx(), yard);
    QVERIFY(gate_ && yard_);
  }

  void cleanupTestCase() {
    window_.reset();
    app_.reset();
  }

  // Add and Edit Camera: "Out", the last entry, chosen by a click, is what
  // the server stores.
  void cameraDialogsStoreTheDirectionClicked() {
    goTo(dashboard(), DashboardSection::cameras);
    auto* screen = dashboard()->findChild<CamerasScreen*>();
    QVERIFY(screen);
    QVERIFY(waitFor([&] { return screen->card(gate_) != nullptr; }));
    auto* actions = dashboard()->findChild<CameraActions*>();
    QVERIFY(actions);
    QTest::mouseClick(actions->addButton(), Qt::LeftButton);
    BaseDialog* add = shown<BaseDialog>("addCameraDialog");
    QVERIFY(add);
    auto* form = add->findChild<CameraForm*>();
    QTest::keyClicks(form->_nameController(), "Exit Lane");
    QTest::keyClicks(form->_locationController(), "South yard");
    QTest::keyClicks(form->_rtspUrlController(), "rtsp://127.0.0.1:1/exit");
    VERIFY_NO_FAULTS(chooseLast(form->directionBox(), QStringLiteral("add camera"), window_.get(),
                                QStringLiteral("drop_down_add_camera_direction_open")));
    QCOMPARE(form->directionBox()->currentText(), QStringLiteral("Out"));
    QTest::mouseClick(dialogMainButton(add), Qt::LeftButton);
    qint64 exitLane = 0;
    QVERIFY2(waitFor([&] {
      for (const Camera& c : cameraListProvider(app_->ctx()).cameras())
        if (c.name == QLatin1String("Exit Lane")) exitLane = c.cameraId;
      return exitLane != 0;
    }, 15000), "the camera was not added");
    const auto added = stored(exitLane);
    QVERIFY(added);
    QCOMPARE(added->entranceDirection, std::optional<QString>("out"));

    QVERIFY(waitFor([&] { return screen->card(gate_) && screen->card(gate_)->editButton()->isEnabled(); }));
    QTest::mouseClick(screen->card(gate_)->editButton(), Qt::LeftButton);
    BaseDialog* edit = shown<BaseDialog>("editCameraDialog");
    QVERIFY(edit);
    QComboBox* direction = edit->findChild<CameraForm*>()->directionBox();
    QCOMPARE(direction->currentText(), QStringLiteral("In"));
    VERIFY_NO_FAULTS(chooseLast(direction, QStringLiteral("edit camera"), window_.get(),
                                QStringLiteral("drop_down_edit_camera_direction_open")));
    QTest::mouseClick(dialogMainButton(edit), Qt::LeftButton);
    // The dialog closes with its request; the update follows.
    QVERIFY(waitFor([&] {
      for (auto* t : AppNotification::desktopToasts())
        if (t->message() == QLatin1String("Camera \"Gate North\" updated successfully")) return true;
      return false;
    }, 15000));
    const auto edited = stored(gate_);
    QVERIFY(edited);
    QCOMPARE(edited->entranceDirection, std::optional<QString>("out"));
  }

  // The detection log's filter bar: the camera and the period clicked are
  // the filter the log is read with.
  void detectionLogFiltersTakeTheEntryClicked() {
    goTo(dashboard(), DashboardSection::analytics);
    auto* screen = shown<AnalyticsScreen>();
    QVERIFY(screen);
    FilterBar* bar = screen->filterBar();
    QVERIFY(waitFor([&] { return bar->cameraMenu()->count() >= 3; }));
    auto& log = analyticsProvider(app_->ctx());

    QComboBox* camera = bar->cameraMenu();
    QCOMPARE(camera->itemText(camera->count() - 1), QStringLiteral("Gate North"));
    VERIFY_NO_FAULTS(
        chooseLast(camera, QStringLiteral("log, camera"), window_.get(), QStringLiteral("drop_down_log_camera_open")));
    QVERIFY2(waitFor([&] { return log.value() && log.value()->filter.cameraId == gate_; }),
             "the log is not read for the camera clicked");

    QComboBox* period = bar->periodMenu();
    const QString lastPeriod = period->itemText(period->count() - 1);
    VERIFY_NO_FAULTS(chooseLast(period, QStringLiteral("log, period"), window_.get()));
    QVERIFY2(waitFor([&] { return log.value() && log.value()->period == kQuickFilters.last(); }),
             qPrintable("the log is not read for " + lastPeriod));
    QCOMPARE(period->currentText(), lastPeriod);
  }

  // The export dialog's camera, month, year and row count: the export is
  // asked for with the entries clicked.
  void exportDialogTakesTheEntriesClicked() {
    LogQueryFilter filter;
    filter.month = 3;
    filter.year = stampClockToday(app_->ctx().clock()).year();
    std::optional<ExportChoice> choice;
    auto* d = new ExportDialog(app_->ctx(), 4321, filter, [&](auto c) { choice = c; }, window_.get());
    openDialog(d);
    QVERIFY(waitFor([&] { return d->isVisible(); }));
    spin(200);
    QHash<QString, QVariant> chosen;
    for (const char* name : {"exportCamera", "exportMonth", "exportYear", "exportLimit"}) {
      auto* box = d->findChild<QComboBox*>(QLatin1String(name));
      QVERIFY2(box && box->isVisible(), name);
      VERIFY_NO_FAULTS(chooseLast(box, QLatin1String(name), window_.get(),
                                  name == QLatin1String("exportMonth") ? QStringLiteral("drop_down_export_month_open")
                                                                       : QString()));
      chosen.insert(QLatin1String(name), box->itemData(box->count() - 1));
    }
    QTest::mouseClick(dialogMainButton(d), Qt::LeftButton);
    QVERIFY(waitFor([&] { return choice.has_value(); }));
    QCOMPARE(choice->filter.cameraId, std::optional<qint64>(gate_));
    QCOMPARE(choice->filter.month, std::optional<int>(chosen.value("exportMonth").toInt()));
    QCOMPARE(choice->filter.month, std::optional<int>(12));
    QCOMPARE(choice->filter.year, std::optional<int>(chosen.value("exportYear").toInt()));
    QCOMPARE(choice->filter.limit, chosen.value("exportLimit").toInt());
  }

  // The dwell view's camera menu: the camera clicked is the one the visits
  // are read for.
  void dwellCameraMenuTakesTheEntryClicked() {
    goTo(dashboard(), DashboardSection::analytics);
    auto* segments = dashboard()->findChild<AnalyticsSegmentedControl*>();
    QVERIFY(segments);
    QTest::mouseClick(segments->segment(1), Qt::LeftButton);
    DwellScreen* dwell = shown<DwellScreen>();
    QVERIFY(dwell);
    QStringList faults;
    QTest::mouseClick(dwell->cameraChip(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return dwell->cameraMenu() != nullptr; }));
    const QString chosen = chooseLastInMenu(dwell->cameraMenu(), QStringLiteral("dwell, camera"), faults,
                                            window_.get(), QStringLiteral("drop_down_dwell_camera_open"));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    QCOMPARE(chosen, QStringLiteral("Gate North"));
    QVERIFY(waitFor([&] { return dwell->cameraChipText() == chosen; }));
    QCOMPARE(dwellVisitsProvider(app_->ctx()).filter().cameraId, std::optional<int>(static_cast<int>(gate_)));
  }

  // The calendars' month lists: the month clicked is the month shown; so is
  // the year typed into their year boxes.
  void calendarMonthListsTakeTheEntryClicked() {
    QStringList faults;
    const QDate today = stampClockToday(app_->ctx().clock());
    bool answered = false;
    pickDate(window_.get(), {today, QDate(2020, 1, 1), today}, [&](std::optional<QDate>) { answered = true; });
    BaseDialog* picker = nullptr;
    QVERIFY(waitFor([&] {
      for (QWidget* w : openDialogs())
        if (auto* d = qobject_cast<BaseDialog*>(w); d && d->isVisible() && d->title() == "Select date") picker = d;
      return picker != nullptr;
    }));
    chooseLastMonth(picker->findChild<QCalendarWidget*>(), QStringLiteral("date picker"), faults, window_.get());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    typeYear(picker->findChild<QCalendarWidget*>(), 2024, QStringLiteral("date picker"), faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    picker->reject();
    QVERIFY(waitFor([&] { return answered; }));

    auto* visitDay = new DwellDatePicker(today, QDate(2020, 1, 1), today, window_.get());
    openDialog(visitDay);
    QVERIFY(waitFor([&] { return visitDay->isVisible(); }));
    spin(200);
    chooseLastMonth(visitDay->calendar(), QStringLiteral("visit date"), faults, window_.get());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    typeYear(visitDay->calendar(), 2024, QStringLiteral("visit date"), faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    closeDialog(visitDay);
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  DropDownListsWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "drop_down_lists_wtest.moc"
