/*
 * Converts between the server's JSON and the dwell values. The readers share helpers that separate
 * a missing key, which gives none or a default, from a wrongly typed one, which throws and so
 * rejects the whole record. In the other direction, copyWith derives the next filter from the
 * current one and toJson writes it as a request body. The page figures are computed from the
 * filter's limit and offset on demand and are not stored.
 */
#include "features/dwell/dwell_models.h"

#include <cmath>
#include <limits>

#include "core/clock.h"
#include "core/failure.h"

namespace korvane::app {
namespace {

// Never returns, so a reader can use the value right after its check. For "avg_dwell" and "a
// number" the message is: type error: "avg_dwell" is not a number.
[[noreturn]] void wrongType(const QString& key, const char* expected) {
  throw RecordException(QStringLiteral("type error: \"%1\" is not %2").arg(key, QLatin1String(expected)));
}

// Absent and null read as none; a value of another type throws.
std::optional<QString> optText(const QJsonObject& json, const QString& key) {
  const QJsonValue v = json.value(key);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isString()) wrongType(key, "a text");
  return v.toString();
}

std::optional<qint64> optInteger(const QJsonObject& json, const QString& key) {
  const QJsonValue v = json.value(key);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isDouble()) wrongType(key, "an integer");
  const double d = v.toDouble();
  // JSON numbers arrive as doubles: an integer is a whole value in range.
  if (std::trunc(d) != d || std::fabs(d) > 9.0e15) wrongType(key, "an integer");
  // 9.0e15 lies just below 2^53, so a double in this range holds a whole value exactly and the
  // cast cannot overflow. 3.0 gives 3, while 2.5 has thrown above.
  return static_cast<qint64>(d);
}

int optInt(const QJsonObject& json, const QString& key) {
  // None counts as 0. The range is tested on 64 bits before narrowing, so 3000000000 throws
  // instead of turning into a wrong int.
  const qint64 v = optInteger(json, key).value_or(0);
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) wrongType(key, "an integer");
  return static_cast<int>(v);
}

std::optional<double> optNumber(const QJsonObject& json, const QString& key) {
  const QJsonValue v = json.value(key);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isDouble()) wrongType(key, "a number");
  return v.toDouble();
}

bool optBool(const QJsonObject& json, const QString& key) {
  const QJsonValue v = json.value(key);
  if (v.isUndefined() || v.isNull()) return false;
  if (!v.isBool()) wrongType(key, "a boolean");
  return v.toBool();
}

// Keys the readers accept without holding them: still type-checked.
void checkIntegers(const QJsonObject& json, std::initializer_list<const char*> keys) {
  // The result is dropped on purpose: the call is made for the exception it throws on a wrong
  // type.
  for (const char* k : keys) optInteger(json, QLatin1String(k));
}
void checkTexts(const QJsonObject& json, std::initializer_list<const char*> keys) {
  for (const char* k : keys) optText(json, QLatin1String(k));
}

}  // namespace

std::optional<QDateTime> DwellVisit::_parseDate(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return parseServerStamp(value.toString());
}

DwellVisit DwellVisit::fromJson(const QJsonObject& json) {
  // A "camera_id" sent as the text "7" rejects the visit here, although the id is not kept in the
  // record.
  checkIntegers(json, {"camera_id", "dwell_seconds", "detection_count"});
  checkTexts(json, {"entry_log_id", "exit_log_id"});
  DwellVisit v;
  v.plateNumber = optText(json, QStringLiteral("plate_number")).value_or(QString());
  v.cameraName = optText(json, QStringLiteral("camera_name")).value_or(QString());
  v.cameraLocation = optText(json, QStringLiteral("camera_location"));
  v.entryTime = _parseDate(json.value(QLatin1String("entry_time")));
  v.exitTime = _parseDate(json.value(QLatin1String("exit_time")));
  v.dwellFormatted = optText(json, QStringLiteral("dwell_formatted"));
  v.isActive = optBool(json, QStringLiteral("is_active"));
  return v;
}

ActiveVehicle ActiveVehicle::fromJson(const QJsonObject& json) {
  checkIntegers(json, {"camera_id", "dwell_seconds"});
  ActiveVehicle a;
  a.plateNumber = optText(json, QStringLiteral("plate_number")).value_or(QString());
  a.cameraName = optText(json, QStringLiteral("camera_name")).value_or(QString());
  a.entryTime = DwellVisit::_parseDate(json.value(QLatin1String("entry_time")));
  // Without the key the member keeps its own default, the dash.
  if (auto f = optText(json, QStringLiteral("dwell_formatted"))) a.dwellFormatted = *f;
  return a;
}

DwellStats DwellStats::fromJson(const QJsonObject& json) {
  DwellStats s;
  s.totalVisits = optInt(json, QStringLiteral("total_visits"));
  s.uniquePlates = optInt(json, QStringLiteral("unique_plates"));
  s.avgDwell = optNumber(json, QStringLiteral("avg_dwell")).value_or(0.0);
  s.minDwell = optInteger(json, QStringLiteral("min_dwell")).value_or(0);
  s.maxDwell = optInteger(json, QStringLiteral("max_dwell")).value_or(0);
  // The same dash as the members' defaults, so a missing text looks like statistics that were
  // never filled.
  const QString dash = QStringLiteral("\u2014");
  s.avgDwellFormatted = optText(json, QStringLiteral("avg_dwell_formatted")).value_or(dash);
  s.minDwellFormatted = optText(json, QStringLiteral("min_dwell_formatted")).value_or(dash);
  s.maxDwellFormatted = optText(json, QStringLiteral("max_dwell_formatted")).value_or(dash);
  return s;
}

QString dwellDateText(const QDateTime& dateTime) {
  // Its own digits: the days are those of the stamps' clock, whatever the
  // machine's zone.
  return dateTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QJsonObject DwellFilter::toJson() const {
  QJsonObject body;
  // An unset condition leaves its key out of the body; null is not sent.
  if (cameraId) body.insert(QStringLiteral("camera_id"), *cameraId);
  if (plateNumber && !plateNumber->isEmpty()) body.insert(QStringLiteral("plate_number"), *plateNumber);
  if (startDate) body.insert(QStringLiteral("start_date"), dwellDateText(*startDate));
  if (endDate) body.insert(QStringLiteral("end_date"), dwellDateText(*endDate));
  body.insert(QStringLiteral("limit"), limit);
  body.insert(QStringLiteral("offset"), offset);
  return body;
}

DwellFilter DwellFilter::copyWith(const DwellFilterChange& c) const {
  DwellFilter f;
  // A clear flag wins over a given value. It is needed because an unset member already means
  // "keep", so none alone could not remove a condition.
  f.cameraId = c.clearCameraId ? std::nullopt : (c.cameraId ? c.cameraId : cameraId);
  f.plateNumber = c.clearPlate ? std::nullopt : (c.plateNumber ? c.plateNumber : plateNumber);
  // f starts without dates, so clearing needs no branch. Otherwise the two bounds are replaced or
  // kept independently of each other.
  if (!c.clearDates) {
    f.startDate = c.startDate ? c.startDate : startDate;
    f.endDate = c.endDate ? c.endDate : endDate;
  }
  f.limit = c.limit.value_or(limit);
  f.offset = c.offset.value_or(0);
  return f;
}

int DwellVisitsState::totalPages() const {
  // Guards the division below; without a usable limit everything counts as one page.
  if (filter.limit <= 0) return 1;
  // Adding limit - 1 rounds up: 101 visits at 50 per page give 150 / 50 = 3. The sum is made on 64
  // bits because a large total could overflow int. No visits give 0, which the clamp raises to 1.
  const qint64 pages = (static_cast<qint64>(total) + filter.limit - 1) / filter.limit;
  return static_cast<int>(std::clamp<qint64>(pages, 1, kMaxPages));
}

// Pages count from 1: offset 100 at 50 per page is 2 + 1 = 3.
int DwellVisitsState::currentPage() const { return filter.limit > 0 ? filter.offset / filter.limit + 1 : 1; }

}  // namespace korvane::app
