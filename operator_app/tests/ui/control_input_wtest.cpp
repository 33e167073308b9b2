// Controls change only on purpose, in a real window at 1024 x 680 against
// the real server:
//  - wheel: the Add Camera form scrolls under the wheel while the pointer
//    stands over its Entrance Direction drop-down, which keeps "None" (a
//    focused drop-down still takes the wheel), and the camera added from
//    the keyboard is stored without a direction; the export dialog's
//    drop-downs keep their values the same way;
//  - Return in a dialog's single-line field presses its main button, in
//    every dialog with such fields, and nothing when that button is off; a
//    multi-line field keeps Return for a new line;
//  - a focus ring leaves the text and icon of every control of the dialogs
//    as they are; the export dialog with the keyboard's focus on its From
//    date.
// Pictures: control_input_*.png in the artefact folder.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <functional>

#include "features/analytics/export_dialog.h"
#include "features/cameras/camera_dialogs.h"
#include "features/cameras/camera_list_state.h"
#include "features/cameras/cameras_screen.h"
#include "features/dashboard/dashboard_layout.h"
#include "features/analytics/filter_bar.h"
#include "features/dwell/dwell_dialogs.h"
#include "features/watchlist/watchlist_dialogs.h"
#include "support/drop_down.h"
#include "support/ring_clearance.h"
#include "support/screen_walk.h"
#include "support/screenshot.h"
#include "support/server_process.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"
#include "ui/control_input.h"
#include "ui/focus_ring.h"
#include "ui/main_window.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

const QString kUser = QStringLiteral("wheel_op");
const QString kPassword = QStringLiteral("gate-secret");

// One notch of a mouse wheel, downwards, where the pointer stands: to the
// widget the window shows there, as the window system would hand it over.
QWidget* wheelAt(const QPoint& global) {
  // widgetAt gives null when no widget of this application stands at the point, for example after
  // the control has moved off screen. Callers that need a hit check the returned pointer.
  QWidget* target = QApplication::widgetAt(global);
  if (!target) return nullptr;
  // A y angle of -120 is one notch (15 degrees in eighths of a degree) turned towards the user,
  // which moves a scroll bar to higher values and a drop-down to its next entry. The pixel delta
  // stays empty, as with a plain wheel.
  QWheelEvent wheel(target->mapFromGlobal(QPointF(global)), QPointF(global), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Sent through QApplication, not to a handler directly, because its notify step offers a wheel
  // event that a widget ignores to that widget's parents. That is how a notch over a drop-down can
  // reach the scroll area around it.
  QApplication::sendEvent(target, &wheel);
  QCoreApplication::processEvents();
  return target;
}

// Worked out afresh on each call, since a control inside a scrolled form moves on the screen
// between two notches.
QPoint centreOf(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

// Input for the edit dialogs, whose callbacks here only record the request. The entrance direction
// stays unset, and the ring test fills it in on its own copy.
Camera gateCamera() {
  Camera c;
  c.cameraId = 7;
  c.name = QStringLiteral("Gate North");
  c.location = QStringLiteral("Main entrance");
  c.rtspUrl = QStringLiteral("rtsp://10.0.0.5/stream");
  c.monitoringLine = {{0.2, 0.6}, {0.8, 0.55}};
  return c;
}

}  // namespace

// Qt Test runs the slots in the order they are declared, between initTestCase and cleanupTestCase,
// so all of them share one signed-in window. A dialog left open by one slot would still stand over
// the page in the next.
class ControlInputWTest : public QObject {
  Q_OBJECT
  ServerProcess server_;
  // Declared after the server and before the window, so that even without cleanupTestCase the
  // members are destroyed in reverse: window, app, server.
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<MainWindow> window_;

  // Null while the window shows a page of another type, which initTestCase uses to check that
  // signing in led to the dashboard.
  DashboardLayout* dashboard() const { return qobject_cast<DashboardLayout*>(window_->currentPage()); }

 private slots:
  void initTestCase() {
    QVERIFY2(server_.start(), qPrintable(server_.log()));
    app_ = std::make_unique<TestApp>(server_);
    window_ = std::make_unique<MainWindow>(app_->ctx());
    QVERIFY(showAtSignInPage(*window_, *app_, {1024, 680}));
    QVERIFY(registerAndSignIn(*window_, *app_, kUser, kPassword));
    QVERIFY(dashboard());
  }

  void cleanupTestCase() {
    // The window was built on the app's context, so it has to go before the app does.
    window_.reset();
    app_.reset();
  }

  void wheelScrollsTheAddCameraFormPastItsDropDown() {
    goTo(dashboard(), DashboardSection::cameras);
    auto* actions = dashboard()->findChild<CameraActions*>();
    QVERIFY(actions);
    QTest::mouseClick(actions->addButton(), Qt::LeftButton);
    BaseDialog* add = shown<BaseDialog>("addCameraDialog");
    QVERIFY(add);
    auto* direction = add->findChild<QComboBox*>("entranceDirection");
    auto* form = add->findChild<CameraForm*>();
    QVERIFY(direction && form);
    QScrollBar* bar = add->findChild<QScrollArea*>()->verticalScrollBar();
    spin(300);
    // A precondition with its own message: with a maximum of 0 the bar could not move, and the
    // scrolling check further down would fail without saying why.
    QVERIFY2(bar->maximum() > 0, "the form fits: nothing to scroll");
    // StrongFocus covers Tab and click but not the wheel. With WheelFocus, Qt would focus the box
    // on the first notch, and the next ones would then change its value.
    QCOMPARE(direction->focusPolicy(), Qt::StrongFocus);  // a wheel gives it no focus either

    // Three notches, each with the pointer over the drop-down where it now stands.
    const int top = bar->value();
    // The centre is taken again before each notch, because the previous one moved the form. If the
    // box has scrolled away from under the pointer, the check inside fails, so a notch that missed
    // cannot pass for one that was ignored.
    for (int notch = 0; notch < 3; ++notch) {
      QWidget* under = wheelAt(centreOf(direction));
      QVERIFY2(under && wheelControl(under) == direction, "the pointer is not over the drop-down");
    }
    QCOMPARE(direction->currentText(), QStringLiteral("None"));
    QVERIFY2(bar->value() > top, qPrintable(QStringLiteral("the form did not scroll: %1").arg(bar->value())));
    QVERIFY(!direction->hasFocus());
    spin(200);
    QVERIFY(!saveScreenshot(window_.get(), "control_input_add_camera_scrolled").isEmpty());

    // Chosen on purpose (focused), the wheel turns it; back to None.
    direction->setFocus(Qt::TabFocusReason);
    // This also backs up the check above: the same kind of notch does turn the box from "None" to
    // "In" once it has the focus, so the earlier "None" was not due to events that never arrived.
    wheelAt(centreOf(direction));
    QCOMPARE(direction->currentText(), QStringLiteral("In"));
    // The choice has to go back to "None", because the camera is saved from this same form and
    // must end up without a direction.
    VERIFY_NO_FAULTS(chooseByClick(direction, "None", "direction"));

    // Typed and sent with Return: stored without a direction.
    form->_nameController()->setText("Wheel Gate");
    form->_locationController()->setText("North yard");
    form->_rtspUrlController()->setText("rtsp://127.0.0.1:9/wheel");
    form->_rtspUrlController()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->_rtspUrlController(), Qt::Key_Return);
    auto& list = cameraListProvider(app_->ctx());
    // Returns a copy, so the camera found stays valid when the list is replaced by a refresh. It
    // is empty as long as no camera has the name typed above.
    const auto stored = [&]() -> std::optional<Camera> {
      for (const Camera& c : list.cameras())
        if (c.name == QLatin1String("Wheel Gate")) return c;
      return std::nullopt;
    };
    QVERIFY2(waitFor([&] { return stored().has_value(); }, 15000), "the camera was not added");
    list.refresh();  // read back from the server
    // The camera is already in the list from before the refresh, so stored() alone would end the
    // wait at once on the old entry. Waiting for loading to end makes the check below read the new
    // one.
    QVERIFY(waitFor([&] { return !list.isLoading() && stored().has_value(); }, 15000));
    QVERIFY2(!stored()->entranceDirection.has_value(),
             qPrintable("stored with direction " + stored()->entranceDirection.value_or(QString())));
  }

  void wheelLeavesTheExportDropDowns() {
    LogQueryFilter filter;
    filter.month = 3;
    filter.year = QDate::currentDate().year();
    auto* d = new ExportDialog(app_->ctx(), 4321, filter, {}, window_.get());
    openDialog(d);
    QVERIFY(waitFor([&] { return d->isVisible(); }));
    spin(200);
    d->findChild<QLineEdit*>("exportPlate")->setFocus(Qt::TabFocusReason);  // none of them has the focus
    for (const char* name : {"exportCamera", "exportMonth", "exportYear", "exportLimit"}) {
      auto* box = d->findChild<QComboBox*>(QLatin1String(name));
      // A hidden box would not be under the pointer, and the notches would go to some other widget
      // and leave its value alone.
      QVERIFY2(box && box->isVisible(), name);
      const QString before = box->currentText();
      for (int notch = 0; notch < 3; ++notch) wheelAt(centreOf(box));
      QVERIFY2(box->currentText() == before, qPrintable(QStringLiteral("%1 turned from %2 to %3")
                                                            .arg(QLatin1String(name), before, box->currentText())));
    }
    closeDialog(d);
  }

  void returnPressesTheMainButton() {
    // One row is one fresh dialog: open shows it, field picks the control that gets Return. The
    // defaults describe the usual case, so only the rows where nothing may be pressed spell out
    // the two flags.
    struct Row {
      const char* name;
      std::function<QDialog*()> open;
      std::function<QWidget*(QDialog*)> field;
      bool mainOff = false;   // the main button turned off first
      bool pressed = true;    // the main button is pressed
    };
    // The dialogs' callbacks write to these three by reference, so they are declared outside the
    // loop and outlive each dialog it opens.
    std::optional<CreateCameraRequest> request;
    QString submitted;
    std::optional<ExportChoice> choice;
    QWidget* w = window_.get();
    // Takes the place of the server call: it keeps the plate and reports back through done before
    // returning, so the result can be read straight after the key press.
    auto plateSubmit = [&submitted](const QString& plate, const std::optional<QString>&, const std::optional<QString>&,
                                    SubmitDone done) {
      submitted = plate;
      done(nullptr);
    };
    // Turns a getter of CameraForm into a row's field function, which looks the form up in
    // whichever dialog the row has opened.
    auto cameraField = [](QLineEdit* (CameraForm::*get)() const) {
      return [get](QDialog* d) -> QWidget* { return (d->findChild<CameraForm*>()->*get)(); };
    };
    const QList<Row> rows = {
        {"add camera, name", [&] { return showAddCameraDialog(w, [&](auto r) { request = r; }); },
         cameraField(&CameraForm::_nameController)},
        {"edit camera, location", [&] { return showEditCameraDialog(w, gateCamera(), [&](auto r) { request = r; }); },
         cameraField(&CameraForm::_locationController)},
        {"edit camera, main off",
         [&] { return showEditCameraDialog(w, gateCamera(), [&](auto r) { request = r; }); },
         cameraField(&CameraForm::_rtspUrlController), true, false},
        {"add plate, plate",
         [&] {
           auto* d = new AddPlateDialog(plateSubmit, w);
           openDialog(d);
           d->plateField()->setText("RT100");
           return d;
         },
         [](QDialog* d) -> QWidget* { return static_cast<AddPlateDialog*>(d)->plateField(); }},
        {"edit plate, label",
         [&] {
           auto* d = new PlateDialog(plateSubmit, "KV7342", QStringLiteral("Stolen"), std::nullopt, true, w);
           openDialog(d);
           return d;
         },
         [](QDialog* d) -> QWidget* { return static_cast<PlateDialog*>(d)->labelField(); }},
        {"add plate, notes (several lines)",
         [&] {
           auto* d = new AddPlateDialog(plateSubmit, w);
           openDialog(d);
           d->plateField()->setText("RT200");
           return d;
         },
         [](QDialog* d) -> QWidget* { return d->findChild<QPlainTextEdit*>(); }, false, false},
        {"export, plate",
         [&] {
           auto* d = new ExportDialog(app_->ctx(), 0, {}, [&](auto c) { choice = c; }, w);
           openDialog(d);
           return d;
         },
         [](QDialog* d) -> QWidget* { return d->findChild<QLineEdit*>("exportPlate"); }},
    };
    // Wrong press counts are collected over all rows and reported together, while a dialog that
    // does not open or lacks its button or field ends the test at once.
    QStringList faults;
    for (const Row& row : rows) {
      // Emptied for each row, which also leaves request and submitted empty after the last one,
      // the export dialog. The checks after the loop therefore see only values set by their own
      // dialogs.
      request.reset();
      submitted.clear();
      choice.reset();
      // Guarded pointers, since pressing the main button may close and delete the dialog before
      // the end of the row.
      QPointer<QDialog> d = row.open();
      QVERIFY2(waitFor([&] { return d && d->isVisible(); }), row.name);
      QPointer<QPushButton> main = dialogMainButton(d);
      QWidget* field = row.field(d);
      QVERIFY2(main && field, row.name);
      if (row.mainOff) main->setEnabled(false);
      QSignalSpy clicks(main.data(), &QAbstractButton::clicked);
      field->setFocus(Qt::TabFocusReason);
      QTest::keyClick(field, Qt::Key_Return);
      spin(100);
      // The count must match exactly: a row with pressed set fails on 0 and also on 2, as when
      // both the field and the dialog answer the same key.
      if (clicks.size() != (row.pressed ? 1 : 0))
        faults << QStringLiteral("%1: main button pressed %2 times").arg(QLatin1String(row.name)).arg(clicks.size());
      // Rows whose Return pressed nothing still have their dialog open here, and it must not cover
      // the next one.
      if (d && d->isVisible()) closeDialog(d);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));

    // What the main buttons did: the request, the plate, the export choice.
    showEditCameraDialog(w, gateCamera(), [&](auto r) { request = r; });
    auto* edit = shown<BaseDialog>("editCameraDialog");
    QVERIFY(edit);
    QLineEdit* name = edit->findChild<CameraForm*>()->_nameController();
    name->setFocus(Qt::TabFocusReason);
    QTest::keyClick(name, Qt::Key_Return);
    // The name was not edited, so the request should carry "Gate North" from gateCamera()
    // unchanged.
    QVERIFY(waitFor([&] { return request.has_value(); }));
    QCOMPARE(request->name, QStringLiteral("Gate North"));
    auto* plate = new AddPlateDialog(plateSubmit, w);
    openDialog(plate);
    plate->plateField()->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(plate->plateField(), "ab123");
    // The keypad's Enter is a different key code from Return, so it is tried separately here.
    // "ab123" is typed key by key and comes out as "AB123".
    QTest::keyClick(plate->plateField(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(submitted, QStringLiteral("AB123"));
  }

  void ringsLeaveEveryDialogControlReadable() {
    QWidget* w = window_.get();
    Camera directed = gateCamera();
    directed.entranceDirection = QStringLiteral("out");
    LogQueryFilter range;
    range.startDate = QDateTime(QDate::currentDate().addDays(-3), QTime(0, 0));
    LogQueryFilter day;
    day.day = QDateTime(QDate::currentDate(), QTime(0, 0));
    // Lets a row create and open its dialog in one expression. The two camera rows do without it,
    // as their show functions open the dialog themselves.
    const auto opened = [](QDialog* d) {
      openDialog(d);
      return d;
    };
    const QList<std::pair<const char*, std::function<QDialog*()>>> dialogs = {
        {"add camera", [&] { return showAddCameraDialog(w, {}); }},
        {"edit camera", [&] { return showEditCameraDialog(w, directed, {}); }},
        {"add plate", [&] { return opened(new AddPlateDialog({}, w)); }},
        {"edit plate", [&] { return opened(new PlateDialog({}, "KV7342", QStringLiteral("Stolen"), {}, true, w)); }},
        {"bulk import", [&] { return opened(new BulkImportDialog({}, w)); }},
        {"export, range", [&] { return opened(new ExportDialog(app_->ctx(), 4321, range, {}, w)); }},
        {"export, day", [&] { return opened(new ExportDialog(app_->ctx(), 0, day, {}, w)); }},
        {"custom date range",
         [&] { return opened(new DateRangeDialog(QDate::currentDate().addDays(-2), std::nullopt, QDate::currentDate(), {}, w)); }},
        {"visit date range",
         [&] {
           return opened(new DwellDateRangeDialog(DateRange{QDate::currentDate().addDays(-2), QDate::currentDate()},
                                                  QDate::currentDate(), w));
         }},
        {"visit export",
         [&] { return opened(new DwellExportDialog({"All Cameras", "All Dates", "Any plate", 12, "/tmp"}, w)); }},
        {"question", [&] { return opened(makeConfirmDialog("Remove Plate", "Remove KV7342?", "Remove", w)); }},
    };
    QStringList faults;
    for (const auto& [name, open] : dialogs) {
      // Counts the controls that have content to measure. Without it, a dialog where nothing was
      // found would pass with no fault.
      int checked = 0;
      QPointer<QDialog> d = open();
      QVERIFY2(waitFor([&] { return d && d->isVisible(); }), name);
      spin(150);
      QList<QWidget*> controls;
      // Keeps what a keyboard user can reach: visible, enabled, in the Tab order and given a ring.
      // A control that takes focus by click only is left out.
      for (QWidget* c : d->findChildren<QWidget*>())
        if (c->isVisible() && c->isEnabled() && (c->focusPolicy() & Qt::TabFocus) && getsFocusRing(c)) controls << c;
      for (QWidget* c : controls) {
        const RingClearance r = ringClearance(c, d);
        if (!r.ringShown) faults << QStringLiteral("%1: no ring on %2 %3").arg(QLatin1String(name),
                                                                             c->metaObject()->className(), c->objectName());
        if (!r.covered.isEmpty()) faults << QStringLiteral("%1: the ring covers %2").arg(QLatin1String(name), r.covered);
        // Adds 1 for a control with any text or icon pixels, not the number of pixels.
        checked += r.contentPixels > 0;
      }
      if (!checked) faults << QStringLiteral("%1: no control with text or an icon").arg(QLatin1String(name));
      if (d) closeDialog(d);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
  }

  void exportDialogWithFocusOnFrom() {
    LogQueryFilter filter;
    filter.startDate = QDateTime(QDate::currentDate().addDays(-6), QTime(0, 0));
    filter.endDate = QDateTime(QDate::currentDate(), QTime(0, 0));
    auto* d = new ExportDialog(app_->ctx(), 120, filter, {}, window_.get());
    openDialog(d);
    QVERIFY(waitFor([&] { return d->isVisible(); }));
    QPushButton* from = nullptr;
    // The date buttons share one object name, so the From button is told apart by the start of its
    // text.
    for (auto* b : d->findChildren<QPushButton*>("dateButtonText"))
      if (b->text().startsWith("From")) from = b;
    QVERIFY(from);
    // The reason matters: the focus is given as if by Tab, and the next line checks that it shows
    // as keyboard focus.
    from->setFocus(Qt::TabFocusReason);
    QVERIFY(showsKeyboardFocus(from));
    spin(300);
    QVERIFY(!saveScreenshot(window_.get(), "control_input_export_from_focused").isEmpty());
    QVERIFY(!saveScreenshot(from->parentWidget(), "control_input_export_from_button").isEmpty());
    closeDialog(d);
  }
};

// Written out instead of using a Qt Test macro so that the theme is applied before any window is
// built. The return value is qExec's, which is 0 only when no test failed.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  ControlInputWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "control_input_wtest.moc"
