#pragma once
// Records of the detection-log screen: one logged passage (LogEntry), the
// query filter with its request body (LogQueryFilter), one answered page
// (LogQueryResponse), the quick periods (QuickFilter) and the published
// state of the query holder (AnalyticsState). All are values.
//
// Reading rows: a passage whose plate was not read comes with confidence
// null (or 0.0 from older rows) and the plate "UNREADABLE"; it reads with
// no confidence, shows "—" and stays out of averages. A row that lacks a
// required key is left out of its page (LogQueryResponse::fromJson counts
// it) rather than failing the page.
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/result.h"

namespace korvane::app {

// The plate text the server gives a passage whose plate was not read.
inline const QString kUnreadablePlate = QStringLiteral("UNREADABLE");
// Shown where a value is missing (no confidence, no figure yet).
inline const QString kNoValue = QStringLiteral("\u2014");

struct LogEntry {
  QString logId;
  qint64 cameraId = 0;
  QString cameraName;
  std::optional<QString> cameraLocation;
  QString plateNumber;
  std::optional<double> confidence;  // 0..1; none when no plate was read
  std::optional<QString> direction;
  QStringList imagePaths;
  std::optional<QString> plateImagePath;
  QString timestamp;  // as stored: "YYYY-MM-DD HH:MM:SS"

  static Result<LogEntry> fromJson(const QJsonValue& value);
  QJsonObject toJson() const;
  QString toString() const;
  bool operator==(const LogEntry&) const = default;

  // The stored stamp as a UTC date-time with its digits (parseServerStamp);
  // `fallback`, on the same clock, when it does not parse.
  QDateTime timestampDateTime(const QDateTime& fallback = QDateTime::currentDateTimeUtc()) const;
  // "IN", "OUT", … or "UNKNOWN".
  QString directionDisplay() const;
  // "93.4%", or "—" without a confidence.
  QString confidencePercentage() const;
};

struct LogQueryFilter {
  std::optional<qint64> cameraId;
  std::optional<QString> plateNumber;
  std::optional<QDateTime> startDate;
  std::optional<QDateTime> endDate;
  std::optional<QDateTime> day;
  std::optional<int> month;
  std::optional<int> year;
  int limit = 10;
  int offset = 0;

  // The body of POST /api/logs/query (and the base of the export body):
  // only the keys that are set, a plate only when not empty, dates as
  // "yyyy-MM-ddTHH:mm:ss.zzz" (their own digits, no zone: the stamps'
  // clock, see toQueryFilter), then limit and offset.
  QJsonObject toApiJson() const;
  // All nine keys, unset ones null.
  QJsonObject toJson() const;
  QString toString() const;
  // A camera, a non-empty plate, or any date field.
  bool hasFilters() const;
  bool hasDates() const { return startDate || endDate || day || month || year; }
  bool operator==(const LogQueryFilter&) const = default;
};

// The date text of the request bodies.
QString logDateText(const QDateTime& dateTime);

struct LogQueryResponse {
  QList<LogEntry> logs;
  int total = 0;
  int limit = 0;
  int offset = 0;
  // Rows of the answer left out because they could not be read.
  int skippedRows = 0;

  // Fails when "logs" is not a list or "total", "limit", "offset" are not
  // integers; unreadable rows are skipped and counted.
  static Result<LogQueryResponse> fromJson(const QJsonObject& content);
  QJsonObject toJson() const;
  QString toString() const;
  bool operator==(const LogQueryResponse&) const = default;
};

enum class QuickFilter { today, yesterday, last7Days, last30Days, thisMonth, lastMonth, all };

inline const QList<QuickFilter> kQuickFilters = {QuickFilter::today,      QuickFilter::yesterday,
                                                 QuickFilter::last7Days,  QuickFilter::last30Days,
                                                 QuickFilter::thisMonth,  QuickFilter::lastMonth,
                                                 QuickFilter::all};
QString quickFilterLabel(QuickFilter period);
// The period's filter at the instant `now`, its days and times taken on the
// stamps' clock (UTC; core/clock.h), limit 10, offset 0.
LogQueryFilter toQueryFilter(QuickFilter period, const QDateTime& now);

struct AnalyticsState {
  std::optional<LogQueryResponse> response;
  LogQueryFilter filter;
  bool isLoading = false;
  std::optional<QString> error;
  // The quick period the filter was made from (none for a custom range or
  // cleared filters); a filter bar built later shows it.
  std::optional<QuickFilter> period;

  QList<LogEntry> logs() const { return response ? response->logs : QList<LogEntry>(); }
  int total() const { return response ? response->total : 0; }
  int currentPage() const { return filter.limit > 0 ? filter.offset / filter.limit + 1 : 1; }
  int totalPages() const;
  bool hasMore() const;
  bool operator==(const AnalyticsState&) const = default;
};

// Figures of one page for the key-figure row.
struct LogPageFigures {
  int uniquePlates = 0;
  // Mean over the rows with a confidence; none when no row has one.
  std::optional<double> averageConfidence;
  int in = 0;
  int out = 0;

  static LogPageFigures of(const QList<LogEntry>& logs);
};

}  // namespace korvane::app
