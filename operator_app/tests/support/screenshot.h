#pragma once
// Screenshots of real windows for a person to look at. Every picture goes to
// the artefact folder <build>/operator_app/artefacts/ (KORVANE_APP_ARTEFACT_DIR,
// created on demand) as <name>.png, or to the folder named by the environment
// variable KORVANE_SCREENSHOT_DIR; the path is printed and returned.
#include <QString>

class QDialog;
class QWidget;

namespace korvane::app::testing {

QString artefactDir();
// Grabs the widget (its window contents as painted) and saves it; empty
// text when it could not be saved.
QString saveScreenshot(QWidget* widget, const QString& name);
// What the display server shows of the widget's window (its frame buffer,
// not the widget's own painting), saved the same way: a window the server
// cannot blend (a translucent one without a compositor) shows here as it
// really looks.
QString saveScreenGrab(QWidget* widget, const QString& name);
// Empty when the dialog stands cleanly in its window; else what is wrong:
// it is a window of its own, or what the display shows over the dialog's
// area differs from what the window paints (a black box around the panel).
QString dialogLookFault(QDialog* dialog);

}  // namespace korvane::app::testing
