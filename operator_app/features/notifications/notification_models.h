#pragma once
// The server's notifications as the application holds them (no widgets).
// The record shares its name with the toast helper of ui/; it lives in the
// namespace korvane::app::notifications to keep the two apart.
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

#include "core/clock.h"
#include "core/result.h"

namespace korvane::app::notifications {

enum class NotificationLevel { info, warning, critical };
enum class NotificationCategory { hardware, engine, system };

QString wireName(NotificationLevel level);
QString wireName(NotificationCategory category);
std::optional<NotificationLevel> levelFromWire(const QString& text);
std::optional<NotificationCategory> categoryFromWire(const QString& text);
// "NotificationLevel.info", "NotificationCategory.engine".
QString displayText(NotificationLevel level);
QString displayText(NotificationCategory category);

// "read": a boolean as it is; an integer true unless 0; the texts "true"
// (any case) and "1" true; anything else false. (A JSON 1.0 arrives as the
// integer 1: the parser keeps no difference.)
namespace IntToBoolConverter {
bool fromJson(const QJsonValue& value);
int toJson(bool value);
}  // namespace IntToBoolConverter

// "created_at": a server stamp (parseServerStamp), in UTC; anything
// unreadable, missing or not text is the current time of `clock` (as a UTC
// instant).
namespace FlexibleDateTimeConverter {
QDateTime fromJson(const QJsonValue& value, const Clock& clock);
QString toJson(const QDateTime& value);  // local without designator, UTC with "Z"
}  // namespace FlexibleDateTimeConverter

class AppNotification {
 public:
  QString id;
  NotificationLevel level = NotificationLevel::info;
  NotificationCategory category = NotificationCategory::system;
  QString title;
  QString message;
  bool read = false;
  QDateTime createdAt;
  // The server's de-duplication key; used to drop resolved notifications.
  std::optional<QString> eventType;

  // Fails when "id", "title" or "message" is not text, or "level" or
  // "category" is not one of the wire values.
  static Result<AppNotification> fromJson(const QJsonObject& json, const Clock& clock = SystemClock::instance());
  QJsonObject toJson() const;
  AppNotification withRead(bool value) const;
  QString toString() const;
  bool operator==(const AppNotification& other) const;
};

class NotificationResponse {
 public:
  QList<AppNotification> notifications;  // newest first
  qint64 unreadCount = 0;

  static Result<NotificationResponse> fromJson(const QJsonObject& json, const Clock& clock = SystemClock::instance());
  QJsonObject toJson() const;
  bool operator==(const NotificationResponse&) const = default;
  bool contains(const QString& id) const;
};

// The time text of a card from the age (now - createdAt, a server stamp
// read as UTC; core/clock.h): "Just now" under a
// minute (and for times in the future), "5m ago", "3h ago", "2d ago" under
// seven days, else the date as d/M/yyyy.
QString formatDate(const QDateTime& createdAt, const QDateTime& now);

}  // namespace korvane::app::notifications
