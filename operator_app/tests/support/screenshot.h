#pragma once
// Screenshots of real windows for a person to look at. Every picture goes to
// the artefact folder <build>/operator_app/artefacts/ (KORVANE_APP_ARTEFACT_DIR,
// created on demand) as <name>.png, or to the folder named by the environment
// variable KORVANE_SCREENSHOT_DIR; the path is printed and returned.
#include <QString>

class QWidget;

namespace korvane::app::testing {

QString artefactDir();
// Grabs the widget (its window contents as painted) and saves it; empty
// text when it could not be saved.
QString saveScreenshot(QWidget* widget, const QString& name);

}  // namespace korvane::app::testing
