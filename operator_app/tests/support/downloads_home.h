#pragma once
// A run's own HOME and configuration folder, with its Downloads folder
// named in user-dirs.dirs so exports land there. Called before the
// QApplication exists; false when the file cannot be written.
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace korvane::app::testing {

inline bool useOwnHomeWithDownloads(const QString& home) {
  qputenv("HOME", home.toUtf8());
  qputenv("XDG_CONFIG_HOME", home.toUtf8());
  QFile dirs(home + "/user-dirs.dirs");
  if (!dirs.open(QIODevice::WriteOnly)) return false;
  dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  return true;
}

}  // namespace korvane::app::testing
