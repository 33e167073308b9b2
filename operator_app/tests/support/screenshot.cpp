#include "support/screenshot.h"

#include <QDebug>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace korvane::app::testing {

QString artefactDir() {
  // KORVANE_SCREENSHOT_DIR sends the pictures elsewhere (scripts/screenshots.sh).
  const QString chosen = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR");
  const QString dir = chosen.isEmpty() ? QString::fromUtf8(KORVANE_APP_ARTEFACT_DIR) : chosen;
  QDir().mkpath(dir);
  return dir;
}

QString saveScreenshot(QWidget* widget, const QString& name) {
  const QString path = artefactDir() + '/' + name + QStringLiteral(".png");
  const QPixmap pixmap = widget->grab();
  if (pixmap.isNull() || !pixmap.save(path, "PNG")) {
    qWarning().noquote() << "screenshot not saved:" << path;
    return {};
  }
  qInfo().noquote() << "screenshot:" << path;
  return path;
}

}  // namespace korvane::app::testing
