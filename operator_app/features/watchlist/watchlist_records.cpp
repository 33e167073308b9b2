/*
 * Reads the server's JSON into the watchlist records and refuses an answer of the wrong shape.
 * Each fromJson() fills a local record and returns it only once its checked fields have passed, so
 * a caller gets a complete record or an error, not a half-read one. The helpers share one rule: a
 * missing key and a JSON null mean the same, and what that stands for is settled at each field.
 */
#include "features/watchlist/watchlist_records.h"

#include <QJsonArray>
#include <QJsonValue>

#include <limits>

namespace korvane::app {
namespace {

ErrorPtr bad(const QString& what) { return std::make_shared<RecordException>(what); }

// A JSON number that is a whole qint64.
std::optional<qint64> wholeNumber(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  constexpr qint64 kNone = std::numeric_limits<qint64>::min();
  // toInteger() hands back the given default when the number is not whole or does not fit, so 2.5
  // fails here. The smallest qint64 serves as that mark and is therefore refused as a value too.
  const qint64 n = v.toInteger(kNone);
  if (n == kNone) return std::nullopt;
  return n;
}

// Text or null/absent; anything else fails.
bool optionalText(const QJsonObject& json, const char* key, std::optional<QString>& out) {
  const QJsonValue v = json.value(QLatin1String(key));
  if (v.isNull() || v.isUndefined()) {
    out.reset();
    return true;
  }
  if (!v.isString()) return false;
  out = v.toString();
  return true;
}

// Appends as it goes, so a false return can leave some texts in the list; fromJson() then drops
// the whole record.
bool textList(const QJsonValue& v, QStringList& out) {
  if (v.isNull() || v.isUndefined()) return true;
  if (!v.isArray()) return false;
  for (const QJsonValue& e : v.toArray()) {
    if (!e.isString()) return false;
    out.append(e.toString());
  }
  return true;
}

}  // namespace

Result<AlertConfig> AlertConfig::fromJson(const QJsonObject& json) {
  AlertConfig c;
  const QJsonValue mode = json.value(QLatin1String("mode"));
  // An absent or null mode falls through both branches and keeps the record's default.
  if (mode.isString())
    c.mode = mode.toString();
  else if (!mode.isNull() && !mode.isUndefined())
    return bad(QStringLiteral("Alert configuration: \"mode\" is not a text"));
  const QJsonValue active = json.value(QLatin1String("active"));
  if (active.isNull() || active.isUndefined()) {
    c.active = false;
  } else if (const auto n = wholeNumber(active)) {
    // Only 1 switches the alert on; 0, 2 or -1 read as inactive without an error.
    c.active = *n == 1;
  } else {
    return bad(QStringLiteral("Alert configuration: \"active\" is not an integer"));
  }
  return c;
}

// An argument without a value keeps the held one, so one field can change alone.
AlertConfig AlertConfig::copyWith(std::optional<QString> newMode, std::optional<bool> newActive) const {
  AlertConfig c = *this;
  if (newMode) c.mode = *newMode;
  if (newActive) c.active = *newActive;
  return c;
}

Result<WatchlistEntry> WatchlistEntry::fromJson(const QJsonObject& json) {
  WatchlistEntry e;
  const auto id = wholeNumber(json.value(QLatin1String("id")));
  if (!id) return bad(QStringLiteral("Watchlist entry without an integer \"id\""));
  e.id = *id;
  const QJsonValue plate = json.value(QLatin1String("plate_number"));
  if (!plate.isString()) return bad(QStringLiteral("Watchlist entry without a text \"plate_number\""));
  e.plateNumber = plate.toString();
  // The id has been read by now, which lets the error name the entry.
  if (!optionalText(json, "label", e.label) || !optionalText(json, "notes", e.notes) ||
      !optionalText(json, "added_at", e.addedAt))
    return bad(QStringLiteral("Watchlist entry %1: \"label\", \"notes\" or \"added_at\" is not a text").arg(e.id));
  return e;
}

Result<WatchlistState> WatchlistState::fromJson(const QJsonObject& json) {
  const QJsonValue entries = json.value(QLatin1String("entries"));
  if (!entries.isArray()) return bad(QStringLiteral("Watchlist answer without an \"entries\" list"));
  WatchlistState s;
  for (const QJsonValue& v : entries.toArray()) {
    if (!v.isObject()) return bad(QStringLiteral("Watchlist entry is not an object"));
    auto e = WatchlistEntry::fromJson(v.toObject());
    // One bad entry fails the whole list, so the screen does not show a list with silent gaps.
    if (!e.ok()) return e.error();
    s.entries.append(std::move(e.value()));
  }
  const QJsonValue total = json.value(QLatin1String("total"));
  if (total.isNull() || total.isUndefined()) {
    s.total = s.entries.size();
  } else if (const auto n = wholeNumber(total)) {
    // A total sent by the server is taken as it is, even when it differs from the number of
    // entries.
    s.total = *n;
  } else {
    return bad(QStringLiteral("Watchlist answer: \"total\" is not an integer"));
  }
  return s;
}

Result<BulkAddResult> BulkAddResult::fromJson(const QJsonObject& json) {
  BulkAddResult r;
  if (!textList(json.value(QLatin1String("added")), r.added) ||
      !textList(json.value(QLatin1String("skipped_duplicates")), r.skippedDuplicates))
    return bad(QStringLiteral("Bulk add answer: a plate list holds something other than texts"));
  const QJsonValue count = json.value(QLatin1String("added_count"));
  if (count.isNull() || count.isUndefined()) {
    r.addedCount = 0;
  } else if (const auto n = wholeNumber(count)) {
    // The count comes from this field alone, not from the length of the added list.
    r.addedCount = *n;
  } else {
    return bad(QStringLiteral("Bulk add answer: \"added_count\" is not an integer"));
  }
  return r;
}

}  // namespace korvane::app
