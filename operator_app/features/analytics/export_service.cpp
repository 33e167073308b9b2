/*
 * Turns a log filter into the body of the export request and leaves the download and the saving to
 * ReportFiles.
 */
#include "features/analytics/export_service.h"

namespace korvane::app {

QJsonObject ExportService::requestBody(const LogQueryFilter& filter, const QString& format) {
  LogQueryFilter f = filter;
  // Clamps a copy, so the caller's filter keeps its own limit: 0 is sent as 1, 20000 as 5000.
  f.limit = std::clamp(f.limit, 1, kMaxRows);
  QJsonObject body = f.toApiJson();
  body.insert(QStringLiteral("format"), format);
  return body;
}

void ExportService::exportLogs(const LogQueryFilter& filter, const QString& format,
                               std::function<void(double)> onProgress, QObject* context,
                               ReportFiles::Done done) const {
  ReportFiles::download(*client_, QStringLiteral("/api/logs/export/"), requestBody(filter, format), format,
                        kFilePrefix, folder_, *clock_, context, std::move(onProgress), std::move(done));
}

}  // namespace korvane::app
