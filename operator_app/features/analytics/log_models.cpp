/*
 * Converts between the log API's JSON and the analytics types, and does the arithmetic for
 * periods, paging and page figures. toQueryFilter turns a period into a filter, toApiJson writes
 * it as a request, and LogQueryResponse::fromJson reads the answer, row by row, through
 * LogEntry::fromJson. Failures travel as a Result: a bad list or count fails the whole answer,
 * while a bad row is left out and counted. hasMore adds that count back when it works out the
 * position in the total.
 */
#include "features/analytics/log_models.h"

#include <QDate>
#include <QDebug>
#include <QJsonArray>
#include <QLocale>
#include <QSet>
#include <QTime>

#include <cmath>

#include "core/clock.h"

namespace korvane::app {
namespace {

ErrorPtr unreadable(const QString& what) {
  return std::make_shared<RecordException>(QStringLiteral("Detection log could not be read: ") + what);
}

QString optionalText(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }
template <class T>
QString optionalNumber(const std::optional<T>& v) {
  return v ? QString::number(*v) : QStringLiteral("null");
}
QString optionalDate(const std::optional<QDateTime>& v) { return v ? logDateText(*v) : QStringLiteral("null"); }
// A default QJsonValue is JSON null, so a missing value keeps its key in the object.
QJsonValue jsonOr(const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(); }
QJsonValue jsonDate(const std::optional<QDateTime>& v) { return v ? QJsonValue(logDateText(*v)) : QJsonValue(); }

// A text value, none for null or absent; a value of another type fails.
bool readOptionalText(const QJsonObject& o, const char* key, std::optional<QString>& out) {
  const QJsonValue v = o.value(QLatin1String(key));
  // out is left untouched, so null and an absent key both end as no value.
  if (v.isNull() || v.isUndefined()) return true;
  if (!v.isString()) return false;
  out = v.toString();
  return true;
}

// JSON numbers arrive as doubles: 25 and 25.0 pass, 25.5 and the text "25" do not. The bound lies
// just below 2^53, up to which a double holds each whole number exactly.
bool isInteger(const QJsonValue& v) {
  if (!v.isDouble()) return false;
  const double d = v.toDouble();
  return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15;
}

}  // namespace

// Writes the digits as they stand, with milliseconds and without a zone mark. 09:05 UTC and 09:05
// local time give the same text, so the caller has to bring the time to the right clock first.
QString logDateText(const QDateTime& dateTime) {
  return dateTime.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

// Checks field by field and stops at the first bad one, which the error text names.
Result<LogEntry> LogEntry::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return unreadable(QStringLiteral("a row is not an object"));
  const QJsonObject o = value.toObject();
  LogEntry e;
  // Null and an absent key fail here, but empty text passes.
  auto requiredText = [&](const char* key, QString& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return false;
    out = v.toString();
    return true;
  };
  if (!requiredText("log_id", e.logId)) return unreadable(QStringLiteral("\"log_id\" is not text"));
  const QJsonValue cam = o.value(QLatin1String("camera_id"));
  if (!cam.isDouble() || !std::isfinite(cam.toDouble()))
    return unreadable(QStringLiteral("\"camera_id\" is not a number"));
  // The cast cuts a fraction off: 7.0 and 7.9 both become 7.
  e.cameraId = static_cast<qint64>(cam.toDouble());
  if (!requiredText("camera_name", e.cameraName)) return unreadable(QStringLiteral("\"camera_name\" is not text"));
  if (!requiredText("plate_number", e.plateNumber)) return unreadable(QStringLiteral("\"plate_number\" is not text"));
  if (!requiredText("timestamp", e.timestamp)) return unreadable(QStringLiteral("\"timestamp\" is not text"));
  if (!readOptionalText(o, "camera_location", e.cameraLocation))
    return unreadable(QStringLiteral("\"camera_location\" is not text"));
  if (!readOptionalText(o, "direction", e.direction)) return unreadable(QStringLiteral("\"direction\" is not text"));
  if (!readOptionalText(o, "plate_image_path", e.plateImagePath))
    return unreadable(QStringLiteral("\"plate_image_path\" is not text"));
  // Three outcomes: a number is taken, null or an absent key leaves no confidence, and anything
  // else, such as the text "0.9", fails the row.
  const QJsonValue conf = o.value(QLatin1String("confidence"));
  if (conf.isDouble() && std::isfinite(conf.toDouble()))
    e.confidence = conf.toDouble();
  else if (!conf.isNull() && !conf.isUndefined())
    return unreadable(QStringLiteral("\"confidence\" is not a number"));
  // No reading, no confidence: older rows stored 0.0 for an unread plate.
  if (e.plateNumber == kUnreadablePlate) e.confidence.reset();
  // Null or an absent key gives an empty list; a single entry that is not text fails the row.
  const QJsonValue paths = o.value(QLatin1String("image_paths"));
  if (paths.isArray()) {
    for (const QJsonValue& p : paths.toArray()) {
      if (!p.isString()) return unreadable(QStringLiteral("\"image_paths\" holds a value that is not text"));
      e.imagePaths << p.toString();
    }
  } else if (!paths.isNull() && !paths.isUndefined()) {
    return unreadable(QStringLiteral("\"image_paths\" is not a list"));
  }
  return e;
}

// Writes the keys that fromJson reads, with null for missing values, so a written entry can be
// read back.
QJsonObject LogEntry::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("log_id"), logId);
  o.insert(QStringLiteral("camera_id"), cameraId);
  o.insert(QStringLiteral("camera_name"), cameraName);
  o.insert(QStringLiteral("camera_location"), jsonOr(cameraLocation));
  o.insert(QStringLiteral("plate_number"), plateNumber);
  o.insert(QStringLiteral("confidence"), confidence ? QJsonValue(*confidence) : QJsonValue());
  o.insert(QStringLiteral("direction"), jsonOr(direction));
  o.insert(QStringLiteral("image_paths"), QJsonArray::fromStringList(imagePaths));
  o.insert(QStringLiteral("plate_image_path"), jsonOr(plateImagePath));
  o.insert(QStringLiteral("timestamp"), timestamp);
  return o;
}

QString LogEntry::toString() const {
  return QStringLiteral(
             "LogEntry(logId: %1, cameraId: %2, cameraName: %3, cameraLocation: %4, plateNumber: %5, confidence: %6, "
             "direction: %7, imagePaths: [%8], plateImagePath: %9, timestamp: %10)")
      .arg(logId)
      .arg(cameraId)
      .arg(cameraName, optionalText(cameraLocation), plateNumber,
           confidence ? QString::number(*confidence) : QStringLiteral("null"), optionalText(direction),
           imagePaths.join(QStringLiteral(", ")), optionalText(plateImagePath))
      .arg(timestamp);
}

// A timestamp that cannot be parsed gives the fallback, converted to UTC.
QDateTime LogEntry::timestampDateTime(const QDateTime& fallback) const {
  if (auto at = parseServerStamp(timestamp)) return *at;
  return fallback.toUTC();
}

QString LogEntry::directionDisplay() const { return direction ? direction->toUpper() : QStringLiteral("UNKNOWN"); }

QString LogEntry::confidencePercentage() const {
  // An unread plate shows the placeholder rather than "0.0%"; 0.876 shows as "87.6%".
  if (!confidence) return kNoValue;
  return QString::number(*confidence * 100.0, 'f', 1) + QLatin1Char('%');
}

// The request form: unset fields are left out, while limit and offset are sent with each query.
// toJson below writes each key instead, with null for the unset ones.
QJsonObject LogQueryFilter::toApiJson() const {
  QJsonObject o;
  if (cameraId) o.insert(QStringLiteral("camera_id"), *cameraId);
  // Empty text means no plate filter, as in hasFilters, and is not sent.
  if (plateNumber && !plateNumber->isEmpty()) o.insert(QStringLiteral("plate_number"), *plateNumber);
  if (startDate) o.insert(QStringLiteral("start_date"), logDateText(*startDate));
  if (endDate) o.insert(QStringLiteral("end_date"), logDateText(*endDate));
  if (day) o.insert(QStringLiteral("day"), logDateText(*day));
  if (month) o.insert(QStringLiteral("month"), *month);
  if (year) o.insert(QStringLiteral("year"), *year);
  o.insert(QStringLiteral("limit"), limit);
  o.insert(QStringLiteral("offset"), offset);
  return o;
}

QJsonObject LogQueryFilter::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("camera_id"), cameraId ? QJsonValue(*cameraId) : QJsonValue());
  o.insert(QStringLiteral("plate_number"), jsonOr(plateNumber));
  o.insert(QStringLiteral("start_date"), jsonDate(startDate));
  o.insert(QStringLiteral("end_date"), jsonDate(endDate));
  o.insert(QStringLiteral("day"), jsonDate(day));
  o.insert(QStringLiteral("month"), month ? QJsonValue(*month) : QJsonValue());
  o.insert(QStringLiteral("year"), year ? QJsonValue(*year) : QJsonValue());
  o.insert(QStringLiteral("limit"), limit);
  o.insert(QStringLiteral("offset"), offset);
  return o;
}

QString LogQueryFilter::toString() const {
  return QStringLiteral(
             "LogQueryFilter(cameraId: %1, plateNumber: %2, startDate: %3, endDate: %4, day: %5, month: %6, year: %7, "
             "limit: %8, offset: %9)")
      .arg(optionalNumber(cameraId), optionalText(plateNumber), optionalDate(startDate), optionalDate(endDate),
           optionalDate(day), optionalNumber(month), optionalNumber(year))
      .arg(limit)
      .arg(offset);
}

// Limit and offset do not count, since they choose a page and do not narrow the result.
bool LogQueryFilter::hasFilters() const { return cameraId || (plateNumber && !plateNumber->isEmpty()) || hasDates(); }

Result<LogQueryResponse> LogQueryResponse::fromJson(const QJsonObject& content) {
  const QJsonValue logs = content.value(QLatin1String("logs"));
  if (!logs.isArray()) return unreadable(QStringLiteral("\"logs\" is not a list"));
  // Checked before the toInt calls below, which would quietly give 0 for a text or a fraction.
  for (const char* key : {"total", "limit", "offset"})
    if (!isInteger(content.value(QLatin1String(key))))
      return unreadable(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key)));
  LogQueryResponse r;
  r.total = content.value(QLatin1String("total")).toInt();
  r.limit = content.value(QLatin1String("limit")).toInt();
  r.offset = content.value(QLatin1String("offset")).toInt();
  for (const QJsonValue& row : logs.toArray()) {
    Result<LogEntry> e = LogEntry::fromJson(row);
    if (e.ok()) {
      r.logs << e.value();
    } else {
      // One bad row does not cost the page: 50 rows with 2 unreadable ones give 48 logs and a
      // skippedRows of 2, while total stays as sent.
      ++r.skippedRows;
      qWarning().noquote() << QStringLiteral("\u26a0 [Analytics] row left out:") << e.error()->displayText();
    }
  }
  return r;
}

// skippedRows is not written, so it is lost when the object is read back.
QJsonObject LogQueryResponse::toJson() const {
  QJsonArray rows;
  for (const LogEntry& e : logs) rows.append(e.toJson());
  return {{QStringLiteral("logs"), rows},
          {QStringLiteral("total"), total},
          {QStringLiteral("limit"), limit},
          {QStringLiteral("offset"), offset}};
}

QString LogQueryResponse::toString() const {
  QStringList rows;
  for (const LogEntry& e : logs) rows << e.toString();
  return QStringLiteral("LogQueryResponse(logs: [%1], total: %2, limit: %3, offset: %4)")
      .arg(rows.join(QStringLiteral(", ")))
      .arg(total)
      .arg(limit)
      .arg(offset);
}

QString quickFilterLabel(QuickFilter period) {
  switch (period) {
    case QuickFilter::today: return QStringLiteral("Today");
    case QuickFilter::yesterday: return QStringLiteral("Yesterday");
    case QuickFilter::last7Days: return QStringLiteral("Last 7 Days");
    case QuickFilter::last30Days: return QStringLiteral("Last 30 Days");
    case QuickFilter::thisMonth: return QStringLiteral("This Month");
    case QuickFilter::lastMonth: return QStringLiteral("Last Month");
    case QuickFilter::all: return QStringLiteral("All Time");
  }
  // Reached only for a number outside the enum; the switch has no default.
  return {};
}

// Single days go out as day, calendar months as month and year, and rolling periods as a start and
// an end.
LogQueryFilter toQueryFilter(QuickFilter period, const QDateTime& now) {
  // On the stamps' clock: the server compares these digits with UTC stamps.
  const QDateTime utcNow = now.toUTC();
  // The UTC date, not the local one: at 01:30 in a zone three hours ahead it is 22:30 UTC of the
  // day before, and "Today" means that day.
  const QDate today = utcNow.date();
  const QDateTime midnight = stampDayStart(today);
  LogQueryFilter f;
  switch (period) {
    case QuickFilter::today: f.day = midnight; break;
    // 86400 seconds is one day; UTC has no clock changes that would make a day longer or shorter.
    case QuickFilter::yesterday: f.day = midnight.addSecs(-86400); break;
    case QuickFilter::last7Days:
      // 7 × 86400 seconds back from midnight, not from now: on the 15th at 10:00 the range starts
      // on the 8th at 00:00 and so touches eight dates.
      f.startDate = midnight.addSecs(-604800);
      f.endDate = utcNow;
      break;
    case QuickFilter::last30Days:
      // 30 × 86400 seconds, counted from midnight in the same way.
      f.startDate = midnight.addSecs(-2592000);
      f.endDate = utcNow;
      break;
    case QuickFilter::thisMonth:
      f.month = today.month();
      f.year = today.year();
      break;
    case QuickFilter::lastMonth: {
      // Steps back from the first of the month. In January this gives December of the previous
      // year, so the year is taken from the result and not from today.
      const QDate first = QDate(today.year(), today.month(), 1).addMonths(-1);
      f.month = first.month();
      f.year = first.year();
      break;
    }
    // Sets no date field at all, so the query has no time bound.
    case QuickFilter::all: break;
  }
  return f;
}

int AnalyticsState::totalPages() const {
  // Guards the division below; a limit of 0 or less counts as no pages.
  if (filter.limit <= 0) return 0;
  // Divides as double so that the rounding up works: 101 rows at 50 per page give 3 pages, 100
  // give 2, none give 0.
  return static_cast<int>(std::ceil(static_cast<double>(total()) / filter.limit));
}

bool AnalyticsState::hasMore() const {
  // Left-out rows still took their place in the page. At offset 50 with 48 read, 2 skipped and a
  // total of 100, 100 < 100 is false; without the skipped ones 98 < 100 would promise another
  // page.
  const int seen = response ? response->logs.size() + response->skippedRows : 0;
  return filter.offset + seen < total();
}

// Covers the given rows only, not the whole result of the query.
LogPageFigures LogPageFigures::of(const QList<LogEntry>& logs) {
  LogPageFigures f;
  QSet<QString> plates;
  double sum = 0;
  int counted = 0;
  for (const LogEntry& e : logs) {
    // Unread plates share one text, so together they count as a single plate.
    plates.insert(e.plateNumber);
    if (e.confidence) {
      sum += *e.confidence;
      // Rows without a confidence are left out of the average instead of counting as 0: 0.9, none
      // and 0.7 give 0.8.
      ++counted;
    }
    // Compared without regard to case; a missing or different direction counts for neither side.
    const QString d = e.direction.value_or(QString()).toLower();
    if (d == QLatin1String("in")) ++f.in;
    if (d == QLatin1String("out")) ++f.out;
  }
  f.uniquePlates = plates.size();
  // With no confidence at all the figure keeps its default, and a division by zero is avoided.
  if (counted > 0) f.averageConfidence = sum / counted;
  return f;
}

}  // namespace korvane::app
