// Operator application entry point: no arguments.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "ui/app_theme.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("korvane_operator"));
  QApplication::setOrganizationName(QStringLiteral("Korvane"));
  korvane::app::AppTheme::apply(app);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Korvane"));
  window.resize(1280, 800);
  window.show();
  return app.exec();
}
