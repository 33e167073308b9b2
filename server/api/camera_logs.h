#pragma once
// Read-only routes over the detection log: a filtered and paged query, the
// rows of one camera, the newest rows, a plate search and statistics.
#include <cstddef>

#include "DB/database.h"
#include "web/router.h"

namespace korvane {

// The longest plate filter the log, export and dwell routes take, in
// characters: several times any real plate, and it bounds the work one
// search can cause.
inline constexpr std::size_t kMaxPlateFilterLength = 64;

// A plate filter (body field or path parameter): text of at most
// kMaxPlateFilterLength characters; a longer one answers 422.
web::Type plate_filter_type();

// Body of POST /api/logs/query; every field optional, plate_number a
// plate_filter_type().
const web::Model& LogQuery();

// The storage filter of a validated query body with the detection-log
// filter fields (LogQuery, DwellQuery).
LogFilter log_filter(const web::Values& query);

// Routes under "/api/logs", each behind verify_token.
web::Router create_logs_router(const ALPRDatabase& db, web::Guard verify_token);

}  // namespace korvane
