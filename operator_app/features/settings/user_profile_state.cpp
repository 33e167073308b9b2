/*
 * Checks the server's answer about the signed-in user and turns it into a record with display
 * forms of the id and name. The notifier starts loading in its constructor, and an attempt ends in
 * published data, a scheduled retry or a published error. The generation number handed from
 * attempt to attempt ties late answers and retries to the load they belong to.
 */
#include "features/settings/user_profile_state.h"

#include <QRegularExpression>

#include <limits>

#include "core/api_exceptions.h"

namespace korvane::app {
namespace {

ErrorPtr bad(const QString& what) { return std::make_shared<RecordException>(what); }

// Answers that the same request will get again: no automatic retry.
bool final(const ErrorPtr& failure) {
  const ApiException* api = apiExceptionOf(failure);
  // A failure without an HTTP status counts as temporary, so it may be retried.
  if (!api || !api->statusCode()) return false;
  return *api->statusCode() == 401 || *api->statusCode() == 404;
}

}  // namespace

Result<UserProfile> UserProfile::fromJson(const QJsonObject& json) {
  UserProfile p;
  // Stands for "no usable id": toInteger() falls back to it for a fraction, so 7.5 is refused
  // while 7 passes.
  constexpr qint64 kNone = std::numeric_limits<qint64>::min();
  const QJsonValue id = json.value(QLatin1String("user_id"));
  p.userId = id.isDouble() ? id.toInteger(kNone) : kNone;
  if (p.userId == kNone) return bad(QStringLiteral("Profile without an integer \"user_id\""));
  const QJsonValue name = json.value(QLatin1String("username"));
  if (!name.isString()) return bad(QStringLiteral("Profile without a text \"username\""));
  p.username = name.toString();
  const QJsonValue email = json.value(QLatin1String("email"));
  if (email.isString())
    p.email = email.toString();
  else if (!email.isNull() && !email.isUndefined())
    return bad(QStringLiteral("Profile: \"email\" is not a text"));
  return p;
}

QString UserProfile::userCode() const { return QStringLiteral("USR-00") + QString::number(userId); }

QString profileInitials(const QString& username) {
  static const QRegularExpression separators(QStringLiteral("[_\\s]+"));
  const QStringList parts = username.trimmed().split(separators, Qt::SkipEmptyParts);
  if (parts.isEmpty()) return QStringLiteral("?");
  // "john_doe_smith" gives "JD", since later parts are ignored; "alice" has one part and gives
  // "AL" below.
  if (parts.size() >= 2) return (parts[0].left(1) + parts[1].left(1)).toUpper();
  return parts[0].left(2).toUpper();
}

UserProfileNotifier::UserProfileNotifier(ApiService api, QObject* parent, Scheduler& scheduler)
    : AsyncState<UserProfile>(parent, scheduler), api_(api) {
  retry_.reset();
  attempt(beginOperation());
}

void UserProfileNotifier::attempt(quint64 generation) {
  publishLoading();
  api_.get(QStringLiteral("/api/auth/me"), {}, this, [this, generation](Result<QJsonObject> r) {
    if (!isCurrent(generation)) return;
    if (r.ok()) {
      auto profile = UserProfile::fromJson(r.value());
      if (profile.ok()) {
        retry_.reset();
        publishData(std::move(profile.value()));
        return;
      }
      return publishError(profile.error());  // a malformed answer is not retried
    }
    // The check for a final answer comes first, so a 401 or 404 never schedules a retry. When
    // scheduleRetry declines, control falls through and the error is published.
    if (!final(r.error()) && retry_.scheduleRetry(r.error(), this, [this, generation] {
          if (isCurrent(generation)) attempt(generation);
        }))
      return;
    publishError(r.error());
  });
}

}  // namespace korvane::app
