#pragma once
// Records of the dwell screen: a visit (an entrance of one plate at one
// camera paired with its following exit), a vehicle present now, the dwell
// statistics of the filtered visits, the visits query and the published
// state of the visits list. All are values; a change makes a new value.
//
// Readers (fromJson) take the server's visit and statistics objects; a key
// present with a value of the wrong type throws RecordException, except the
// two date keys, which read as none when unreadable.
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace korvane::app {

struct DwellVisit {
  QString plateNumber;
  QString cameraName;
  std::optional<QString> cameraLocation = std::nullopt;
  std::optional<QDateTime> entryTime = std::nullopt;
  std::optional<QDateTime> exitTime = std::nullopt;
  std::optional<QString> dwellFormatted = std::nullopt;
  bool isActive = false;

  static DwellVisit fromJson(const QJsonObject& json);
  // A server stamp (parseServerStamp) -> its UTC date-time. Anything else
  // (not text, not a stamp) -> none.
  static std::optional<QDateTime> _parseDate(const QJsonValue& value);
};

struct ActiveVehicle {
  QString plateNumber;
  QString cameraName;
  std::optional<QDateTime> entryTime = std::nullopt;
  QString dwellFormatted = QStringLiteral("\u2014");

  static ActiveVehicle fromJson(const QJsonObject& json);
};

struct DwellStats {
  int totalVisits = 0;
  int uniquePlates = 0;
  double avgDwell = 0.0;
  qint64 minDwell = 0;
  qint64 maxDwell = 0;
  QString avgDwellFormatted = QStringLiteral("\u2014");
  QString minDwellFormatted = QStringLiteral("\u2014");
  QString maxDwellFormatted = QStringLiteral("\u2014");

  static DwellStats fromJson(const QJsonObject& json);
  bool operator==(const DwellStats&) const = default;
};

// Changes for DwellFilter::copyWith; unset members keep the current value,
// except the offset, which is 0 unless given.
struct DwellFilterChange {
  std::optional<int> cameraId = std::nullopt;
  std::optional<QString> plateNumber = std::nullopt;
  std::optional<QDateTime> startDate = std::nullopt;
  std::optional<QDateTime> endDate = std::nullopt;
  std::optional<int> limit = std::nullopt;
  std::optional<int> offset = std::nullopt;
  bool clearCameraId = false;
  bool clearPlate = false;
  bool clearDates = false;
};

struct DwellFilter {
  std::optional<int> cameraId = std::nullopt;
  std::optional<QString> plateNumber = std::nullopt;
  std::optional<QDateTime> startDate = std::nullopt;
  std::optional<QDateTime> endDate = std::nullopt;
  int limit = 50;
  int offset = 0;

  // The request body: camera_id, plate_number (when not empty), start_date,
  // end_date ("yyyy-MM-ddTHH:mm:ss.zzz", the date-time's own digits, no
  // offset), limit, offset.
  QJsonObject toJson() const;
  // A copy never carries the old offset over: every change returns to the
  // first page unless an offset is given.
  DwellFilter copyWith(const DwellFilterChange& change = {}) const;
  bool operator==(const DwellFilter&) const = default;
};

// The text a date bound is sent as.
QString dwellDateText(const QDateTime& dateTime);

struct DwellVisitsState {
  static constexpr int kMaxPages = 9999;

  QList<DwellVisit> visits;  // this page, newest entry first
  int count = 0;             // the answer's "count": the length of this page
  // Every visit matching the filter (the answer's "total"); offset + count
  // when the server gives none.
  int total = 0;
  DwellFilter filter;
  // None when the statistics could not be had (failed request, empty or
  // unreadable answer): the figures show "—" rather than zeros.
  std::optional<DwellStats> stats = std::nullopt;

  // total / limit rounded up, at least 1 and at most kMaxPages.
  int totalPages() const;
  // offset / limit + 1.
  int currentPage() const;
  bool hasPrevious() const { return filter.offset > 0; }
  bool hasNext() const { return filter.offset + filter.limit < total; }
};

}  // namespace korvane::app
