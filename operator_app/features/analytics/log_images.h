#pragma once
// Images of detection-log rows (plate and vehicle crops), read from the
// shared disk only through the application's one image-path check
// (core/image_path.h): a path the check refuses, or a file that does not
// decode, gives no image and the caller shows its placeholder.
#include <QPixmap>
#include <QString>

#include <optional>

namespace korvane::app {

class AppContext;

// The decoded image; cached by canonical path and modification time, so a
// replaced file is read again and a deleted one is refused by the check.
std::optional<QPixmap> loadLogImage(AppContext& ctx, const QString& path);

// The text after the last "/" of a path, the whole path without one.
QString logImageFileName(const QString& path);

}  // namespace korvane::app
