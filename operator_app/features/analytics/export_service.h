#pragma once
// Export of the detection log as a PDF or CSV report into the Downloads
// folder (the platform's download location, created when missing).
//
//   ExportService service(ctx.http(), ctx.clock());
//   service.exportLogs(filter, "csv", {}, this, [](Result<QString> path) { ... });
//
// The file is "korvane_logs_" + the local time at the start + "." + format;
// when that name is taken (two exports in the same second) it becomes
// "…_2.csv", "…_3.csv" (ReportFiles), so no export replaces another. The
// bytes are written only after the whole answer arrived, through a
// temporary file that is then renamed: no half report, and nothing at all
// when the request fails.
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

#include "core/clock.h"
#include "core/http_client.h"
#include "core/report_files.h"
#include "features/analytics/log_models.h"

namespace korvane::app {

class ExportService {
 public:
  // The most rows the export route gives.
  static constexpr int kMaxRows = 5000;
  static inline const QString kFilePrefix = QStringLiteral("korvane_logs_");

  explicit ExportService(HttpClient& client = HttpClient::instance(), const Clock& clock = SystemClock::instance(),
                         ReportFiles::FolderFunction folder = ReportFiles::_getDownloadsDirectory)
      : client_(&client), clock_(&clock), folder_(std::move(folder)) {}

  // format: "pdf" or "csv". onProgress (may be empty) gets 1.0 once the
  // answer is complete; done gets the saved file's full path or the failure.
  void exportLogs(const LogQueryFilter& filter, const QString& format, std::function<void(double)> onProgress,
                  QObject* context, ReportFiles::Done done) const;

  // filter.toApiJson() (limit at most kMaxRows) plus "format".
  static QJsonObject requestBody(const LogQueryFilter& filter, const QString& format);

 private:
  HttpClient* client_;
  const Clock* clock_;
  ReportFiles::FolderFunction folder_;
};

}  // namespace korvane::app
