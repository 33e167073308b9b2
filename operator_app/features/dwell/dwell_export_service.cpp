/*
 * Builds the export request from the visits filter and leaves the download, file and answer to
 * ReportFiles.
 */
#include "features/dwell/dwell_export_service.h"

#include <QJsonObject>

namespace korvane::app {

QJsonObject DwellExportService::requestBody(const DwellFilter& filter, const QString& format) {
  // copyWith resets the offset when none is given, so exporting from page 3 still starts at the
  // first visit.
  QJsonObject body = filter.copyWith({.limit = kMaxVisits}).toJson();
  body.insert(QStringLiteral("format"), format);
  return body;
}

void DwellExportService::exportVisits(const DwellFilter& filter, const QString& format, QObject* context,
                                      ReportFiles::Done done) const {
  ReportFiles::download(*client_, QStringLiteral("/api/dwell/export"), requestBody(filter, format), format,
                        kFilePrefix, folder_, *clock_, context, {}, std::move(done));
}

}  // namespace korvane::app
