#pragma once
// Read-only routes over the visits that storage pairs from the detection log:
// a page of visits, the vehicles present, one plate's history, dwell
// statistics and per-vehicle figures. The dwell text and the query body are
// shared with the visit reports.
#include <string>
#include <vector>

#include "DB/database.h"
#include "web/router.h"

namespace korvane {

// Body of POST /api/dwell/visits, /stats and /vehicles.
const web::Model& DwellQuery();

// Dwell text of a number of seconds: "active" for null (anything not a
// number), else "1h 2m 5s", "2m 5s" or "5s": leading zero parts left out,
// fraction dropped, hours never folded into days.
std::string _fmt(const web::Json& seconds);

// Sets dwell_formatted in each visit from its dwell_seconds, in place.
std::vector<Record>& _enrich(std::vector<Record>& visits);

// Body of POST /api/dwell/export: DwellQuery with limit 1-5000 (1000) and
// format "pdf" (default) or "csv".
const web::Model& DwellExportQuery();

// The visit reports. Columns beyond the visit's own fields: "First Seen" is
// the entry time, "Last Seen" the exit time (none while the visit is open),
// both as the log stores them (YYYY-MM-DD HH:MM:SS, UTC); "Detections" is
// the number of log rows the visit pairs: 2 closed, 1 open.
namespace dwell_reports {
// The filter line, each value as shown_filter_text gives it, or
// "All visits — no filters applied".
std::string _filter_summary(const web::Values& q);
// RFC 4180, CR LF, UTF-8 without BOM; "# No visits found.\n" for none.
// Both reports throw web::Abandoned at the next page or row batch once
// `cancel` is set.
std::string _csv(const std::vector<Record>& visits, const web::Cancellation& cancel = {});
// "Vehicle Dwell Time Report"; total is shown as "N of total".
std::string _pdf(const std::vector<Record>& visits, const web::Values& query, int64_t total,
                 const web::Cancellation& cancel = {});
}  // namespace dwell_reports

// Routes under "/api/dwell", each behind verify_token.
web::Router create_dwell_router(const ALPRDatabase& db, web::Guard verify_token);

}  // namespace korvane
