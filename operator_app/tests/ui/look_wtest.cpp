// How toasts, a snack bar and the dialog frame look in a real window; the
// pictures go to the artefact folder for a person to check.
#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include "support/screenshot.h"
#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;

class LookWTest : public QObject {
  Q_OBJECT

 private slots:
  void toasts() {
    QMainWindow w;
    w.resize(1280, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    AppNotification::showSuccess(&w, "Camera \"Gate 1\" added");
    AppNotification::showWarning(&w, "Camera \"Gate 2\" is not live");
    AppNotification::showError(&w, "Failed to start camera: No internet connection. Please check your network.");
    spin(500);  // entry animations done
    QVERIFY(!saveScreenshot(&w, "toasts_desktop").isEmpty());

    QMainWindow narrow;
    narrow.resize(700, 500);
    narrow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&narrow));
    AppNotification::showInfo(&narrow, "Notifications cleared");
    spin(200);
    QVERIFY(!saveScreenshot(&narrow, "toast_snackbar").isEmpty());
  }

  void dialog() {
    QMainWindow w;
    w.resize(1280, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* form = new QWidget;
    auto* layout = new QFormLayout(form);
    layout->addRow("Name", new QLineEdit("Gate 1"));
    layout->addRow("Location", new QLineEdit);
    layout->addRow("RTSP address", new QLineEdit("rtsp://camera.local/stream"));
    auto* d = new BaseDialog("Add Camera", form, {new DialogButton("Cancel", [] {}), new DialogButton("Save", [] {}, true)}, &w);
    openDialog(d);
    QVERIFY(waitFor([&] { return d->isVisible(); }));
    spin(300);
    QVERIFY(!saveScreenshot(d, "base_dialog").isEmpty());
    // On the window's dimmed backdrop as the display shows it, without a
    // compositor: no dark box around the panel.
    QCOMPARE(dialogLookFault(d), QString());
    QVERIFY(!saveScreenGrab(&w, "base_dialog_window").isEmpty());
    d->reject();
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  LookWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "look_wtest.moc"
