#pragma once
// What the watchlist screen and its actions compute from the held state at
// each redraw: the search filter, the pages of 15, the ADDED date, the bulk
// text parsing and the toast texts. No widgets.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "features/watchlist/watchlist_records.h"

namespace korvane::app::watchlist {

constexpr int kPageSize = 15;

// Empty search: the entries unchanged. Otherwise Q = the search upper-cased
// (not trimmed); an entry passes when its plate (as stored) contains Q, or
// its label or notes upper-cased contain Q. Order kept.
QList<WatchlistEntry> filterEntries(const QList<WatchlistEntry>& entries, const QString& search);

struct PageView {
  int pageCount = 1;  // ceil(n / 15), at least 1, at most 9999
  int page = 1;       // the requested page clamped to 1..pageCount
  int from = 0;       // index of the first row shown
  int to = 0;         // one past the last row shown
};
PageView pageOf(qsizetype n, int requestedPage);

// "—" for none; the date of an ISO-8601 stamp (blank or "T" between date and
// time; offsets converted to local time) as year-MM-dd; a text that does
// not parse: its part before the first "T".
QString formatAddedDate(const std::optional<QString>& addedAt);

// Split at runs of ",", "\n", "\r", ";"; trimmed, upper case, empties
// dropped, first occurrence of each plate kept.
QStringList parseBulkPlates(const QString& text);

// "No new plates added (all duplicates)", or "Added n plate(s)" with
// " · m skipped" when some were skipped.
QString bulkToastText(const BulkAddResult& result);

// "1 plate ready to import", "4 plates ready to import".
QString readyToImportText(qsizetype count);

// "1 entry", "12 entries", "0 entries".
QString entryCountText(qint64 total);

}  // namespace korvane::app::watchlist
