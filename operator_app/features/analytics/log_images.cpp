/*
 * Loads a row's picture through the shared path check and keeps the decoded result in Qt's
 * application-wide pixmap cache.
 */
#include "features/analytics/log_images.h"

#include <QFileInfo>
#include <QPixmapCache>

#include "core/app_context.h"
#include "core/image_path.h"

namespace korvane::app {

std::optional<QPixmap> loadLogImage(AppContext& ctx, const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  const ImageFiles& files = ctx.shared<ImageFiles>();
  // Runs on each call, before the cache is asked, so a cached picture is not shown for a path that
  // is now refused.
  const ImageFile verdict = files.check().check(path);
  if (!verdict.ok()) return std::nullopt;
  const QString key = QStringLiteral("korvane-log:%1:%2")
                          .arg(verdict.canonicalPath)
                          .arg(QFileInfo(verdict.canonicalPath).lastModified().toMSecsSinceEpoch());
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;
  const ImageFile file = files.read(path);
  if (!file.ok() || !pm.loadFromData(file.bytes)) return std::nullopt;
  // Reached only after a successful decode, so a failure is tried again next time.
  QPixmapCache::insert(key, pm);
  return pm;
}

QString logImageFileName(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash >= 0 ? path.mid(slash + 1) : path;
}

}  // namespace korvane::app
