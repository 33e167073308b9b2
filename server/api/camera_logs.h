#pragma once
// Read-only routes over the detection log: a filtered and paged query, the
// rows of one camera, the newest rows, a plate search and statistics.
#include "DB/database.h"
#include "web/router.h"

namespace korvane {

// Body of POST /api/logs/query; every field optional.
const web::Model& LogQuery();

// The storage filter of a validated query body with the detection-log
// filter fields (LogQuery, DwellQuery).
LogFilter log_filter(const web::Values& query);

// Routes under "/api/logs", each behind verify_token.
web::Router create_logs_router(const ALPRDatabase& db, web::Guard verify_token);

}  // namespace korvane
