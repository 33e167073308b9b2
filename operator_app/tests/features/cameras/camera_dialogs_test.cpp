// The camera dialogs and the monitoring-line editor: grabbing within 20 px,
// point 1 first, clamping to the canvas, the coincident-line refusal, the
// zero-size canvas, validation messages and the request each dialog gives.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "features/cameras/camera_dialogs.h"
#include "features/cameras/monitoring_line_editor.h"
#include "support/wait.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// Editor laid out at 640 x 360: point 1 (0.25, 0.5) at (160, 180), point 2 at (480, 180).
struct EditorFixture {
  // Declared before the editor, whose constructor takes it as parent; the host then deletes the
  // editor with itself.
  QWidget host;
  MonitoringLineEditor* editor;
  // Reports in the order they came. Each holds both points, so a test can also check the one that
  // should have stayed put.
  QList<QPair<MonitoringPoint, MonitoringPoint>> reports;
  EditorFixture() : editor(new MonitoringLineEditor(&host)) {
    editor->setGeometry(0, 0, 640, 360);
    QObject::connect(editor, &MonitoringLineEditor::pointsChanged,
                     [this](const MonitoringPoint& a, const MonitoringPoint& b) {
                       reports.append({a, b});
                       editor->setPoints(a, b);  // as the dialog does
                     });
    host.resize(640, 360);
    host.show();
  }
  // The press decides which point is grabbed, if any. The stop halfway gives an intermediate
  // position: from (160, 180) to (320, 90) it is (240, 135).
  void drag(QPoint from, QPoint to) {
    QTest::mousePress(editor, Qt::LeftButton, {}, from);
    QTest::mouseMove(editor, (from + to) / 2);
    QTest::mouseMove(editor, to);
    QTest::mouseRelease(editor, Qt::LeftButton, {}, to);
  }
};

// Polls for up to three seconds and gives null when no such dialog appears. Only a visible one
// counts, so a closed dialog of the same name is passed over.
BaseDialog* openDialogNamed(const QString& name) {
  BaseDialog* found = nullptr;
  waitFor([&] {
    for (QWidget* w : openDialogs())
      if (auto* d = qobject_cast<BaseDialog*>(w); d && d->objectName() == name && d->isVisible()) found = d;
    return found != nullptr;
  }, 3000);
  return found;
}

// Matches the whole text among push buttons only, so a title reading "Add Camera" is not mistaken
// for the button. Gives null when there is none.
QPushButton* button(BaseDialog* d, const QString& text) {
  for (auto* b : d->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

}  // namespace

class CameraDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void grabAndDrag_data() {
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<int>("moved");  // 0 nothing, 1 or 2
    // Where the moved point should end, as fractions of the canvas: a drop at (320, 90) is 320/640
    // = 0.5 and 90/360 = 0.25. Rows that move nothing leave both at zero, unread.
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::newRow("on point 1") << QPoint(160, 180) << QPoint(320, 90) << 1 << 0.5 << 0.25;
    QTest::newRow("19 px off point 2") << QPoint(480, 199) << QPoint(576, 270) << 2 << 0.9 << 0.75;
    // The reach is strict: 180 - 160 is exactly 20 and misses, while the 19 px of the row before
    // still grabs.
    QTest::newRow("exactly 20 px grabs nothing") << QPoint(180, 180) << QPoint(300, 300) << 0 << 0.0 << 0.0;
    QTest::newRow("far from both") << QPoint(320, 40) << QPoint(100, 100) << 0 << 0.0 << 0.0;
    QTest::newRow("past the top-left corner") << QPoint(160, 180) << QPoint(-50, -80) << 1 << 0.0 << 0.0;
    // 900/640 is about 1.41 and 700/360 about 1.94, and both are held at 1.
    QTest::newRow("past the bottom-right corner") << QPoint(480, 180) << QPoint(900, 700) << 2 << 1.0 << 1.0;
  }

  void grabAndDrag() {
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(int, moved);
    QFETCH(double, x);
    QFETCH(double, y);
    EditorFixture f;
    f.drag(from, to);
    // The release must let go of the point, whichever one was held.
    QCOMPARE(f.editor->draggedIndex(), 0);
    if (moved == 0) {
      // A missed grab sends no report at all, not one with unchanged points.
      QVERIFY(f.reports.isEmpty());
      QCOMPARE(f.editor->point1(), (MonitoringPoint{0.25, 0.5}));
      QCOMPARE(f.editor->point2(), (MonitoringPoint{0.75, 0.5}));
      return;
    }
    QVERIFY(!f.reports.isEmpty());
    // The last report is the final position; those before it may come from the halfway move.
    const MonitoringPoint got = moved == 1 ? f.reports.last().first : f.reports.last().second;
    const MonitoringPoint other = moved == 1 ? f.reports.last().second : f.reports.last().first;
    // QCOMPARE allows doubles a relative tolerance, which is nothing around zero, so the clamped
    // 0.0 has to be exact.
    QCOMPARE(got.x, x);
    QCOMPARE(got.y, y);
    QCOMPARE(other, moved == 1 ? (MonitoringPoint{0.75, 0.5}) : (MonitoringPoint{0.25, 0.5}));
    // Intermediate reports must stay on the canvas too, not just the last one.
    for (const auto& r : f.reports)
      for (const auto& p : {r.first, r.second}) QVERIFY(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1);
  }

  void pointOneWinsWhenBothAreInReach() {
    EditorFixture f;
    f.editor->setPoints({0.5, 0.5}, {0.52, 0.5});  // 12.8 px apart
    // At this width the points lie at 320 and 332.8, so a press at 326 is within 20 px of both,
    // and only point 1 may follow the drag.
    f.drag(QPoint(326, 180), QPoint(100, 50));
    QVERIFY(!f.reports.isEmpty());
    QCOMPARE(f.editor->point2(), (MonitoringPoint{0.52, 0.5}));
    QCOMPARE(f.editor->point1().x, 100.0 / 640);
  }

  void zeroSizeCanvasDividesByNothing() {
    MonitoringLineEditor editor;
    editor.resize(0, 0);
    QList<MonitoringPoint> seen;
    connect(&editor, &MonitoringLineEditor::pointsChanged, [&](auto a, auto b) { seen << a << b; });
    // The handlers are called directly, so the test depends on neither a shown window nor mouse
    // delivery.
    editor._onPanStart(QPointF(0, 0));  // both points at 0 px would otherwise be "in reach"
    editor._onPanUpdate(QPointF(10, 10));
    QCOMPARE(editor.draggedIndex(), 0);
    QVERIFY(seen.isEmpty());
    // A canvas that collapses while a point is held reports nothing either.
    editor.resize(640, 360);
    // 160 is 0.25 of 640 and 180 is half of 360, so this grabs point 1 where a new editor places
    // it by default.
    editor._onPanStart(QPointF(160, 180));
    QCOMPARE(editor.draggedIndex(), 1);
    editor.resize(0, 0);
    editor._onPanUpdate(QPointF(10, 10));
    QVERIFY(seen.isEmpty());
    QImage img(10, 10, QImage::Format_ARGB32);
    // The picture is not inspected; painting only has to get through with no width or height to
    // scale by.
    editor.render(&img);  // paints without a canvas
  }

  void validation_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("url");
    // An empty expected error means that the field is accepted.
    QTest::addColumn<QString>("nameError");
    QTest::addColumn<QString>("locationError");
    QTest::addColumn<QString>("urlError");
    QTest::newRow("all empty") << "" << "" << "" << "Name is required" << "Location is required"
                               << "RTSP URL is required";
    QTest::newRow("blanks only") << "   " << "\t" << "  " << "Name is required" << "Location is required"
                                 << "RTSP URL is required";
    // The scheme is looked for at the very start of the text as typed, so leading blanks refuse
    // it, although a text of blanks alone counts as missing.
    QTest::newRow("blank before scheme") << "Gate" << "North" << "  rtsp://h/s" << "" << ""
                                         << "URL must start with rtsp://";
    QTest::newRow("upper-case scheme") << "Gate" << "North" << "RTSP://h/s" << "" << ""
                                       << "URL must start with rtsp://";
    QTest::newRow("http") << "Gate" << "North" << "http://h/s" << "" << "" << "URL must start with rtsp://";
    // Nothing after the scheme is checked, so an address without a host is accepted.
    QTest::newRow("scheme alone passes") << "Gate" << "North" << "rtsp://" << "" << "" << "";
  }

  void validation() {
    QFETCH(QString, name);
    QFETCH(QString, location);
    QFETCH(QString, url);
    QFETCH(QString, nameError);
    QFETCH(QString, locationError);
    QFETCH(QString, urlError);
    CameraForm form(CameraForm::Mode::add);
    form._nameController()->setText(name);
    form._locationController()->setText(location);
    form._rtspUrlController()->setText(url);
    // Submitting fills in the field errors, so they are read only afterwards.
    const auto r = form._submit();
    QCOMPARE(form.fieldError("name"), nameError);
    QCOMPARE(form.fieldError("location"), locationError);
    QCOMPARE(form.fieldError("rtsp_url"), urlError);
    // One bad field is enough to withhold the request. The line keeps its default points, which
    // differ, so it never causes the refusal here.
    QCOMPARE(r.has_value(), nameError.isEmpty() && locationError.isEmpty() && urlError.isEmpty());
  }

  void coincidentLineIsRefused() {
    CameraForm form(CameraForm::Mode::add);
    // The text fields are all valid, which leaves the line as the only ground for refusal.
    form._nameController()->setText("Gate");
    form._locationController()->setText("North");
    form._rtspUrlController()->setText("rtsp://cam/s");
    form.resize(632, 700);
    // Emitting the editor's own signal hands the form its points as a drag would, without needing
    // exact pixels.
    emit form.editor()->pointsChanged({0.4, 0.6}, {0.4, 0.6});
    QVERIFY(!form._submit());
    QCOMPARE(form.fieldError("line"), CameraForm::kLineCoincides);
    // A hundredth of the width apart is already a line, and the successful submit must also clear
    // the earlier message.
    emit form.editor()->pointsChanged({0.4, 0.6}, {0.41, 0.6});
    QVERIFY(form._submit());
    QCOMPARE(form.fieldError("line"), QString());
  }

  void addDialogGivesTheTrimmedRequest() {
    QWidget window;
    window.resize(1200, 900);
    window.show();
    // The outer optional tells whether the callback has run, the inner one whether it brought a
    // request. An empty outer value therefore means the dialog has not answered yet.
    std::optional<std::optional<CreateCameraRequest>> got;
    showAddCameraDialog(&window, [&](std::optional<CreateCameraRequest> r) { got = r; });
    BaseDialog* d = openDialogNamed("addCameraDialog");
    QVERIFY(d);
    QCOMPARE(d->title(), QString("Add Camera"));
    auto* form = d->findChild<CameraForm*>();
    QVERIFY(button(d, "Add Camera"));
    QTest::mouseClick(button(d, "Add Camera"), Qt::LeftButton);
    QVERIFY(!got);  // invalid: stays open
    QVERIFY(d->isVisible());
    form->_nameController()->setText("  Gate 1 ");
    form->_locationController()->setText(" North ");
    // The blank at the end is trimmed, but the user name and password inside the address must
    // reach the request unchanged.
    form->_rtspUrlController()->setText("rtsp://user:pw@10.0.0.5:554/stream ");
    form->directionBox()->setCurrentIndex(1);  // "In"
    QTest::mouseClick(button(d, "Add Camera"), Qt::LeftButton);
    QVERIFY(waitFor([&] { return got.has_value(); }));
    QVERIFY(got->has_value());
    const CreateCameraRequest& r = **got;
    QCOMPARE(r.name, QString("Gate 1"));
    QCOMPARE(r.location, QString("North"));
    QCOMPARE(r.rtspUrl, QString("rtsp://user:pw@10.0.0.5:554/stream"));
    QCOMPARE(r.entranceDirection, std::optional<QString>("in"));
    // The line was never touched, so the request carries the default points.
    QCOMPARE(r.monitoringLine, (QList<MonitoringPoint>{{0.25, 0.5}, {0.75, 0.5}}));
  }

  void editDialogStartsFromTheCamera() {
    QWidget window;
    window.resize(1200, 900);
    window.show();
    Camera c;
    c.cameraId = 7;
    c.name = "Dock";
    c.location = "South";
    c.rtspUrl = "rtsp://a:b@dock/s";
    c.entranceDirection = "sideways";  // not offered: kept and sent back
    c.monitoringLine = {{0.1, 0.2}};   // too short: the default points
    std::optional<std::optional<CreateCameraRequest>> got;
    showEditCameraDialog(&window, c, [&](auto r) { got = r; });
    BaseDialog* d = openDialogNamed("editCameraDialog");
    QVERIFY(d);
    QCOMPARE(d->title(), QString("Edit Camera"));
    auto* form = d->findChild<CameraForm*>();
    QCOMPARE(form->_rtspUrlController()->text(), c.rtspUrl);  // the real address, only here
    // One point cannot make a line, so even the stored (0.1, 0.2) is not used for point 1.
    QCOMPARE(form->_point1(), CameraForm::kDefaultPoint1);
    QTest::mouseClick(button(d, "Save Changes"), Qt::LeftButton);
    QVERIFY(waitFor([&] { return got.has_value(); }));
    QCOMPARE((*got)->entranceDirection, std::optional<QString>("sideways"));

    // A three-point line keeps its first two; "None" sends no direction; Cancel gives none.
    c.monitoringLine = {{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}};
    // Without the reset the wait below would be met at once by the answer of the previous dialog.
    got.reset();
    showEditCameraDialog(&window, c, [&](auto r) { got = r; });
    d = openDialogNamed("editCameraDialog");
    form = d->findChild<CameraForm*>();
    // The camera still says "sideways", so an empty direction in the request can only come from
    // this choice.
    form->directionBox()->setCurrentIndex(0);
    QTest::mouseClick(button(d, "Save Changes"), Qt::LeftButton);
    QVERIFY(waitFor([&] { return got.has_value(); }));
    QCOMPARE((*got)->monitoringLine, (QList<MonitoringPoint>{{0.1, 0.2}, {0.3, 0.4}}));
    QCOMPARE((*got)->entranceDirection, std::nullopt);

    // Cancel and the close box must behave alike: the callback runs, so the outer optional is set,
    // and the inner one is empty.
    for (const bool closeBox : {false, true}) {
      got.reset();
      showEditCameraDialog(&window, c, [&](auto r) { got = r; });
      d = openDialogNamed("editCameraDialog");
      QTest::mouseClick(closeBox ? d->closeBox() : button(d, "Cancel"), Qt::LeftButton);
      QVERIFY(waitFor([&] { return got.has_value(); }));
      QVERIFY(!got->has_value());
    }
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  CameraDialogsTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "camera_dialogs_test.moc"
