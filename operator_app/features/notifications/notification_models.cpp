/*
 * Reads the server's notification JSON into typed records, writes them back, and words a card's
 * age. NotificationResponse::fromJson hands the list elements one by one to
 * AppNotification::fromJson, which relies on the wire-name lookups for level and category and on
 * the two converters for "read" and "created_at". Strict fields fail the record, and one failed
 * record fails the whole response, while the converters fall back to a value instead. Nothing here
 * keeps state; the clock is passed in and supplies the time when a stamp cannot be read.
 */
#include "features/notifications/notification_models.h"

#include <QJsonArray>

#include <cmath>

namespace korvane::app::notifications {
namespace {

ErrorPtr unreadable(const QString& what) {
  return std::make_shared<RecordException>(QStringLiteral("Notification could not be read: ") + what);
}

// Two invalid times are equal; a valid and an invalid one are not. QDateTime's == compares
// instants, so 12:00 UTC equals 14:00 at +02:00; the extra test keeps a UTC time apart from a
// non-UTC one, which toJson writes differently.
bool sameTime(const QDateTime& a, const QDateTime& b) {
  if (a.isValid() != b.isValid()) return false;
  return !a.isValid() || (a == b && (a.timeSpec() == Qt::UTC) == (b.timeSpec() == Qt::UTC));
}

}  // namespace

// The switch has no default, so a compiler can warn when a new level lacks a name. The return
// after it is reached for a value outside the enumerators.
QString wireName(NotificationLevel level) {
  switch (level) {
    case NotificationLevel::info:
      return QStringLiteral("info");
    case NotificationLevel::warning:
      return QStringLiteral("warning");
    case NotificationLevel::critical:
      return QStringLiteral("critical");
  }
  return {};
}

QString wireName(NotificationCategory category) {
  switch (category) {
    case NotificationCategory::hardware:
      return QStringLiteral("hardware");
    case NotificationCategory::engine:
      return QStringLiteral("engine");
    case NotificationCategory::system:
      return QStringLiteral("system");
  }
  return {};
}

// Searches by wireName, so reading and writing share one spelling. The match is exact: "Warning"
// finds nothing. A new level must join this list as well, or it could be written but not read
// back.
std::optional<NotificationLevel> levelFromWire(const QString& text) {
  for (auto l : {NotificationLevel::info, NotificationLevel::warning, NotificationLevel::critical})
    if (wireName(l) == text) return l;
  return std::nullopt;
}

std::optional<NotificationCategory> categoryFromWire(const QString& text) {
  for (auto c : {NotificationCategory::hardware, NotificationCategory::engine, NotificationCategory::system})
    if (wireName(c) == text) return c;
  return std::nullopt;
}

QString displayText(NotificationLevel level) { return QStringLiteral("NotificationLevel.") + wireName(level); }
QString displayText(NotificationCategory category) {
  return QStringLiteral("NotificationCategory.") + wireName(category);
}

namespace IntToBoolConverter {
bool fromJson(const QJsonValue& value) {
  if (value.isBool()) return value.toBool();
  if (value.isDouble()) {
    const double d = value.toDouble();
    // Only whole numbers count; a fraction is not an integer.
    return std::floor(d) == d && d != 0;
  }
  if (value.isString()) {
    const QString s = value.toString();
    // Nothing is trimmed, so " true" with a leading space is false.
    return s.toLower() == QLatin1String("true") || s == QLatin1String("1");
  }
  return false;
}
int toJson(bool value) { return value ? 1 : 0; }
}  // namespace IntToBoolConverter

namespace FlexibleDateTimeConverter {
QDateTime fromJson(const QJsonValue& value, const Clock& clock) {
  // The current time stands in as a UTC instant: ages read zoneless stamps
  // as UTC, and this one must not move by the machine's offset.
  if (!value.isString()) return clock.now().toUTC();
  return parseServerStamp(value.toString()).value_or(clock.now().toUTC());
}
QString toJson(const QDateTime& value) {
  // Tests for the UTC spec itself: a time with a fixed offset such as +02:00 takes the branch
  // below and is converted to the machine's zone, losing its designator.
  if (value.timeSpec() == Qt::UTC) return value.toString(Qt::ISODateWithMs);  // ends in "Z"
  return value.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}
}  // namespace FlexibleDateTimeConverter

Result<AppNotification> AppNotification::fromJson(const QJsonObject& json, const Clock& clock) {
  AppNotification n;
  const QJsonValue id = json.value(QLatin1String("id"));
  const QJsonValue title = json.value(QLatin1String("title"));
  const QJsonValue message = json.value(QLatin1String("message"));
  if (!id.isString()) return unreadable(QStringLiteral("\"id\" is not text"));
  if (!title.isString()) return unreadable(QStringLiteral("\"title\" is not text"));
  if (!message.isString()) return unreadable(QStringLiteral("\"message\" is not text"));
  // A missing or non-text level becomes empty text, matches no wire name and so fails as unknown;
  // the category below works the same way.
  const auto level = levelFromWire(json.value(QLatin1String("level")).toString());
  if (!level) return unreadable(QStringLiteral("unknown \"level\""));
  const auto category = categoryFromWire(json.value(QLatin1String("category")).toString());
  if (!category) return unreadable(QStringLiteral("unknown \"category\""));
  n.id = id.toString();
  n.title = title.toString();
  n.message = message.toString();
  n.level = *level;
  n.category = *category;
  // These two fields cannot fail the record: without "read" the item counts as unread.
  n.read = IntToBoolConverter::fromJson(json.value(QLatin1String("read")));
  n.createdAt = FlexibleDateTimeConverter::fromJson(json.value(QLatin1String("created_at")), clock);
  const QJsonValue eventType = json.value(QLatin1String("event_type"));
  // Any other type leaves the key unset, and an item without a key is not matched by a
  // "notification_resolved" message.
  if (eventType.isString()) n.eventType = eventType.toString();
  return n;
}

QJsonObject AppNotification::toJson() const {
  QJsonObject o{{"id", id},
                {"level", wireName(level)},
                {"category", wireName(category)},
                {"title", title},
                {"message", message},
                {"read", IntToBoolConverter::toJson(read)},
                {"created_at", FlexibleDateTimeConverter::toJson(createdAt)}};
  // Left out when unset, so reading the object back gives an unset key again and not an empty
  // text.
  if (eventType) o.insert(QStringLiteral("event_type"), *eventType);
  return o;
}

AppNotification AppNotification::withRead(bool value) const {
  AppNotification copy = *this;
  copy.read = value;
  return copy;
}

QString AppNotification::toString() const {
  // The arg() overload taking several texts fills the places in one pass, so a "%1" inside a title
  // or message stays as it is. The event type is not part of this text.
  return QStringLiteral("AppNotification(id: %1, level: %2, category: %3, title: %4, message: %5, read: %6, "
                        "createdAt: %7)")
      .arg(id, displayText(level), displayText(category), title, message,
           read ? QStringLiteral("true") : QStringLiteral("false"), FlexibleDateTimeConverter::toJson(createdAt));
}

// The defaulted comparison of NotificationResponse uses this for its list, so a difference in the
// event type alone makes two responses unequal.
bool AppNotification::operator==(const AppNotification& o) const {
  return id == o.id && level == o.level && category == o.category && title == o.title && message == o.message &&
         read == o.read && sameTime(createdAt, o.createdAt) && eventType == o.eventType;
}

Result<NotificationResponse> NotificationResponse::fromJson(const QJsonObject& json, const Clock& clock) {
  const QJsonValue list = json.value(QLatin1String("notifications"));
  if (!list.isArray()) return unreadable(QStringLiteral("\"notifications\" is not a list"));
  const QJsonValue count = json.value(QLatin1String("unread_count"));
  if (!count.isDouble()) return unreadable(QStringLiteral("\"unread_count\" is not a number"));
  NotificationResponse r;
  // Drops a fraction towards zero: 3.7 becomes 3.
  r.unreadCount = static_cast<qint64>(std::trunc(count.toDouble()));
  for (const QJsonValue& v : list.toArray()) {
    if (!v.isObject()) return unreadable(QStringLiteral("an element is not an object"));
    auto n = AppNotification::fromJson(v.toObject(), clock);
    // The first unreadable element ends the reading with its own error; no partial list is
    // returned.
    if (!n.ok()) return n.error();
    r.notifications.append(std::move(n.value()));
  }
  return r;
}

QJsonObject NotificationResponse::toJson() const {
  QJsonArray list;
  for (const auto& n : notifications) list.append(n.toJson());
  return QJsonObject{{"notifications", list}, {"unread_count", unreadCount}};
}

// A linear search by exact id; applyLive uses it to turn away a notification that is already held.
bool NotificationResponse::contains(const QString& id) const {
  for (const auto& n : notifications)
    if (n.id == id) return true;
  return false;
}

// Integer division truncates, so the units change at exact limits: 59 s is "Just now", 3599 s is
// "59m ago", 90000 s is 25 hours and thus "1d ago", and 604800 s is seven days and gives the date.
// A future stamp has a negative age, which falls under the first limit.
QString formatDate(const QDateTime& createdAt, const QDateTime& now) {
  const qint64 seconds = secondsSinceStamp(createdAt, now);
  const qint64 minutes = seconds / 60;
  if (minutes < 1) return QStringLiteral("Just now");
  const qint64 hours = seconds / 3600;
  if (hours < 1) return QString::number(minutes) + QStringLiteral("m ago");
  const qint64 days = seconds / 86400;
  if (days < 1) return QString::number(hours) + QStringLiteral("h ago");
  if (days < 7) return QString::number(days) + QStringLiteral("d ago");
  const QDate d = stampAsUtc(createdAt).date();  // the stamp's own digits
  // Day and month are not padded: 5 March 2024 reads "5/3/2024".
  return QStringLiteral("%1/%2/%3").arg(d.day()).arg(d.month()).arg(d.year());
}

}  // namespace korvane::app::notifications
