#pragma once
// Routes under "/api/alerts": the alert mode and switch, and the plate
// watchlist one entry at a time or in bulk; and their request bodies.
#include <cstddef>

#include "DB/database.h"
#include "web/router.h"

namespace korvane {

// Bounds of what a watchlist entry stores, in characters. A plate is as long
// as the longest plate filter, so every listed plate can be searched for.
inline constexpr std::size_t kMaxWatchlistPlateLength = 64;
inline constexpr std::size_t kMaxWatchlistLabelLength = 200;
inline constexpr std::size_t kMaxWatchlistNotesLength = 2000;
// Entries of one bulk add: far more than any real list, and it bounds the
// work one request can cause.
inline constexpr std::size_t kMaxBulkWatchlistEntries = 100000;
// Bytes of one entry in a request body at most: each text at its bound in
// characters of UTF-8's longest form, with room for keys, quotes and white
// space; and of a bulk add's whole body, every entry at that size.
inline constexpr std::size_t kMaxWatchlistEntryBytes =
    4 * (kMaxWatchlistPlateLength + kMaxWatchlistLabelLength + kMaxWatchlistNotesLength) + 256;
inline constexpr std::size_t kMaxBulkWatchlistBodyBytes = kMaxBulkWatchlistEntries * kMaxWatchlistEntryBytes + 1024;

// Body of PUT /api/alerts/config: mode and active, each optional.
const web::Model& WatchlistConfigUpdate();
// Body of POST /api/alerts/watchlist and one item of a bulk add.
const web::Model& WatchlistEntry();
// Body of PUT /api/alerts/watchlist/{plate_number}.
const web::Model& WatchlistUpdate();
// Body of POST /api/alerts/watchlist/bulk: {"plates": [...]}, at most
// kMaxBulkWatchlistEntries entries of WatchlistEntry's fields and types. The
// lengths of an entry's texts are checked per entry by the route: an entry
// over a bound is refused on its own and the others are added.
const web::Model& BulkWatchlistEntry();

// Routes under "/api/alerts", each behind verify_token. Plates go to storage
// as received; the texts answered name them in their stored form.
web::Router create_alert_router(const ALPRDatabase& db, web::Guard verify_token);

}  // namespace korvane
