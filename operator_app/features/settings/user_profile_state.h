#pragma once
// The signed-in user's profile for the settings page: GET /api/auth/me,
// which the HTTP client sends with the user session token. The page owns
// one holder per showing, so each showing loads the profile anew.
//
// A failed load is retried like any holder's, except a refusal of the
// session (401) or a user that is gone (404): asking again cannot mend
// those, so their error shows at once.
#include <QJsonObject>
#include <QString>

#include "core/api_service.h"
#include "core/async_state.h"

namespace korvane::app {

struct UserProfile {
  qint64 userId = 0;
  QString username;
  QString email;  // empty when the server has none

  // "user_id" integer and "username" text required; "email" text, or
  // null/absent -> empty.
  static Result<UserProfile> fromJson(const QJsonObject& json);

  // "USR-00" + the id, neither padded nor cut (7 -> USR-007).
  QString userCode() const;
  bool operator==(const UserProfile&) const = default;
};

// Two letters for the avatar: the first letters of the first two parts of
// the name (parts split at runs of blanks and underscores, empty ones
// skipped), or the first two letters of a single part; "?" when none.
QString profileInitials(const QString& username);

class UserProfileNotifier : public AsyncState<UserProfile> {
 public:
  explicit UserProfileNotifier(ApiService api = ApiService(), QObject* parent = nullptr,
                               Scheduler& scheduler = QtScheduler::instance());

 private:
  void attempt(quint64 generation);
  ApiService api_;
};

}  // namespace korvane::app
