#pragma once
// Routes under "/api/alerts": the alert mode and switch, and the plate
// watchlist one entry at a time or in bulk; and their request bodies.
#include "DB/database.h"
#include "web/router.h"

namespace korvane {

// Body of PUT /api/alerts/config: mode and active, each optional.
const web::Model& WatchlistConfigUpdate();
// Body of POST /api/alerts/watchlist and one item of a bulk add.
const web::Model& WatchlistEntry();
// Body of PUT /api/alerts/watchlist/{plate_number}.
const web::Model& WatchlistUpdate();
// Body of POST /api/alerts/watchlist/bulk: {"plates": [WatchlistEntry...]}.
const web::Model& BulkWatchlistEntry();

// Routes under "/api/alerts", each behind verify_token. Plates go to storage
// as received; the texts answered name them in their stored form.
web::Router create_alert_router(const ALPRDatabase& db, web::Guard verify_token);

}  // namespace korvane
