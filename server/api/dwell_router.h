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

// Routes under "/api/dwell", each behind verify_token.
web::Router create_dwell_router(const ALPRDatabase& db, web::Guard verify_token);

}  // namespace korvane
