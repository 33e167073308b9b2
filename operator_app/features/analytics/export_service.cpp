#include "features/analytics/export_service.h"

namespace korvane::app {

QJsonObject ExportService::requestBody(const LogQueryFilter& filter, const QString& format) {
  LogQueryFilter f = filter;
  f.limit = std::clamp(f.limit, 1, kMaxRows);
  QJsonObject body = f.toApiJson();
  body.insert(QStringLiteral("format"), format);
  return body;
}

void ExportService::exportLogs(const LogQueryFilter& filter, const QString& format,
                               std::function<void(double)> onProgress, QObject* context,
                               ReportFiles::Done done) const {
  Result<QString> folder = folder_();
  if (folder.ok()) folder = ReportFiles::ensureFolder(folder.value());
  if (!folder.ok()) return done(folder.error());
  // The name's time is that of the start, not of the answer.
  const QString stem = kFilePrefix + ReportFiles::_generateTimestamp(*clock_);
  const HttpRequestOptions options{.accept = format == QLatin1String("pdf") ? QByteArrayLiteral("application/pdf")
                                                                           : QByteArrayLiteral("text/csv")};
  client_->send("POST", QStringLiteral("/api/logs/export/"), {}, requestBody(filter, format), options, context,
                [dir = folder.value(), stem, format, context, onProgress, done](Result<HttpResponse> r) {
                  if (!r.ok()) return done(r.error());
                  if (onProgress) onProgress(1.0);
                  ReportFiles::save(dir, stem, format, r.value().bytes, context, done);
                });
}

}  // namespace korvane::app
