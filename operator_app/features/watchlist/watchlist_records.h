#pragma once
// Records of the alert rule as the server gives them: the alert
// configuration, one watched plate, the held watchlist and the answer of a
// bulk add. Each read fails with a RecordException (not retried) when the
// answer has the wrong shape.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/result.h"

namespace korvane::app {

struct AlertConfig {
  QString mode = QStringLiteral("blacklist");  // "blacklist" or "whitelist"; other texts kept as sent
  bool active = false;

  // "mode": text, or absent/null -> "blacklist"; "active": integer or null,
  // true only for 1. A boolean or text "active" fails the read.
  static Result<AlertConfig> fromJson(const QJsonObject& json);
  AlertConfig copyWith(std::optional<QString> newMode, std::optional<bool> newActive) const;
  bool operator==(const AlertConfig&) const = default;
};

struct WatchlistEntry {
  qint64 id = 0;
  QString plateNumber;
  std::optional<QString> label;
  std::optional<QString> notes;
  std::optional<QString> addedAt;  // the server's stored time text, unparsed

  static Result<WatchlistEntry> fromJson(const QJsonObject& json);
  bool operator==(const WatchlistEntry&) const = default;
};

struct WatchlistState {
  QList<WatchlistEntry> entries;  // as the server sent them, newest first
  qint64 total = 0;

  // {"entries": [...], "total": n}; "total" absent or null -> entries count.
  static Result<WatchlistState> fromJson(const QJsonObject& json);
  bool operator==(const WatchlistState&) const = default;
};

struct BulkAddResult {
  QStringList added;
  QStringList skippedDuplicates;
  qint64 addedCount = 0;

  static Result<BulkAddResult> fromJson(const QJsonObject& json);
};

}  // namespace korvane::app
