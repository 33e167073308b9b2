#pragma once
// The detection log as downloadable reports: the PDF (title block, summary
// band, striped table with vehicle and plate thumbnails) and the CSV, and
// the routes under /api/logs/export that send them. The shared look of the
// PDF reports comes from report_look.h.
#include <cstdint>
#include <string>
#include <vector>

#include "DB/database.h"
#include "api/report_look.h"
#include "web/router.h"

namespace korvane {

// Body of POST /api/logs/export/ and the filter record of both renderers:
// the log filter fields, limit 1-5000 (1000), offset >= 0, format "pdf"
// (default) or "csv".
const web::Model& ExportQuery();

// One line naming the filters that are set, joined by "  ·  ", each value
// as shown_filter_text gives it, or "All records — no filters applied".
std::string _filter_summary(const web::Values& q);

// The PDF report of log rows (in table order); total is the number of rows
// that match the query's filters, shown as "N of total". Both reports throw
// web::Abandoned at the next page or row batch once `cancel` is set.
std::string _generate_pdf(const std::vector<Record>& logs, const web::Values& query, int64_t total,
                          const web::Cancellation& cancel = {});

// The CSV report of log rows: RFC 4180, CR LF, UTF-8 without BOM; no image
// paths or owner; confidence as a whole percent. "# No records found.\n"
// for no rows.
std::string _generate_csv(const std::vector<Record>& logs, const web::Values& query, int64_t total,
                          const web::Cancellation& cancel = {});

// Routes under "/api/logs/export", each behind verify_token.
web::Router create_export_router(const ALPRDatabase& db, web::Guard verify_token);

}  // namespace korvane
