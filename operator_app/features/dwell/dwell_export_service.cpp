#include "features/dwell/dwell_export_service.h"

#include <QJsonObject>

namespace korvane::app {

QJsonObject DwellExportService::requestBody(const DwellFilter& filter, const QString& format) {
  QJsonObject body = filter.copyWith({.limit = kMaxVisits}).toJson();
  body.insert(QStringLiteral("format"), format);
  return body;
}

void DwellExportService::exportVisits(const DwellFilter& filter, const QString& format, QObject* context,
                                      ReportFiles::Done done) const {
  Result<QString> folder = folder_();
  if (folder.ok()) folder = ReportFiles::ensureFolder(folder.value());
  if (!folder.ok()) return done(folder.error());
  // The name's time is that of the start, not of the answer.
  const QString stem = kFilePrefix + ReportFiles::_generateTimestamp(*clock_);
  const HttpRequestOptions options{.accept = format == QLatin1String("pdf") ? QByteArrayLiteral("application/pdf")
                                                                           : QByteArrayLiteral("text/csv")};
  client_->send("POST", QStringLiteral("/api/dwell/export"), {}, requestBody(filter, format), options, context,
                [dir = folder.value(), stem, format, context, done](Result<HttpResponse> r) {
                  if (!r.ok()) return done(r.error());
                  ReportFiles::save(dir, stem, format, r.value().bytes, context, done);
                });
}

}  // namespace korvane::app
