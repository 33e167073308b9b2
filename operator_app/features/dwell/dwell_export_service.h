#pragma once
// Export of visits as a PDF or CSV report into the Downloads folder.
//
//   DwellExportService service;
//   service.exportVisits(state.filter, "pdf", this, [](Result<QString> path) { ... });
//
// The report holds the filter's camera, plate and dates from the first visit
// on, up to kMaxVisits (the route's limit) whatever page the list shows. The
// file is "korvane_dwell_" + the local time at the start + "." + format,
// with "_2", "_3", … before the dot when that name is taken (ReportFiles).
// Every failure (folder, request, write) reaches done; no file is left
// behind when the request fails.
#include <QObject>
#include <QString>

#include <functional>

#include "core/clock.h"
#include "core/http_client.h"
#include "core/report_files.h"
#include "features/dwell/dwell_models.h"

namespace korvane::app {

class DwellExportService {
 public:
  static constexpr int kMaxVisits = 5000;
  static inline const QString kFilePrefix = QStringLiteral("korvane_dwell_");

  explicit DwellExportService(HttpClient& client = HttpClient::instance(), const Clock& clock = SystemClock::instance(),
                              ReportFiles::FolderFunction folder = ReportFiles::_getDownloadsDirectory)
      : client_(&client), clock_(&clock), folder_(std::move(folder)) {}

  // format: "pdf" or "csv".
  void exportVisits(const DwellFilter& filter, const QString& format, QObject* context, ReportFiles::Done done) const;

  // The request body: the filter from offset 0 with kMaxVisits, and "format".
  static QJsonObject requestBody(const DwellFilter& filter, const QString& format);

 private:
  HttpClient* client_;
  const Clock* clock_;
  ReportFiles::FolderFunction folder_;
};

}  // namespace korvane::app
