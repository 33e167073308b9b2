/*
 * Derives the location shown from the session state and the location asked for. go() applies
 * redirect() until it settles, checks the result with match() and announces it only when it
 * differs from the current one. Each changed() of the session sends the current location through
 * the same path.
 */
#include "core/app_router.h"

namespace korvane::app {

const QStringList& AppRouter::routes() {
  static const QStringList r = {QStringLiteral("/loading"),       QStringLiteral("/auth"),
                                QStringLiteral("/dashboard"),     QStringLiteral("/notifications"),
                                QStringLiteral("/watchlist"),     QStringLiteral("/camera/:cameraId/stream")};
  return r;
}

std::optional<RouteMatch> AppRouter::match(const QString& location) {
  const QString path = location.section('?', 0, 0);
  const QStringList parts = path.split('/', Qt::SkipEmptyParts);
  for (const QString& pattern : routes()) {
    const QStringList want = pattern.split('/', Qt::SkipEmptyParts);
    if (want.size() != parts.size()) continue;
    RouteMatch m{pattern, location, {}};
    bool ok = true;
    for (qsizetype i = 0; i < want.size() && ok; ++i) {
      // Decoding happens after the split, so an escaped slash stays inside its segment:
      // "/camera/a%2Fb/stream" gives cameraId "a/b".
      if (want[i].startsWith(':'))
        m.params.insert(want[i].mid(1), QUrl::fromPercentEncoding(parts[i].toUtf8()));
      else
        ok = want[i] == parts[i];
    }
    if (ok) return m;
  }
  return std::nullopt;
}

std::optional<QString> AppRouter::redirect(StateHolderBase::Status status, const std::optional<AuthState>& value,
                                           const QString& location) {
  const QString loading = QStringLiteral("/loading");
  const QString auth = QStringLiteral("/auth");
  auto goTo = [&](const QString& target) -> std::optional<QString> {
    if (location == target) return std::nullopt;
    return target;
  };
  if (status == StateHolderBase::Status::Loading) {
    // "/auth" stays while loading, because a user sign-in publishes loading too and would
    // otherwise lose its page.
    if (location == loading || location == auth) return std::nullopt;
    return loading;
  }
  if (!value) return goTo(loading);
  if (!value->serviceTokenConfirmed || !value->serviceToken) return goTo(loading);
  // Both are needed: a stored username without a session token still has to sign in.
  if (value->userKnown && value->userSessionToken) {
    if (location == auth || location == loading) return QStringLiteral("/dashboard");
    return std::nullopt;
  }
  static const QStringList userOnly = {QStringLiteral("/dashboard"), QStringLiteral("/notifications"),
                                       QStringLiteral("/watchlist"), loading};
  if (userOnly.contains(location) || location.startsWith(QLatin1String("/camera/"))) return auth;
  return std::nullopt;
}

AppRouter::AppRouter(AuthNotifier& auth, QObject* parent) : QObject(parent), auth_(auth) {
  // Keeps the page in step with the session: when the user token goes while "/dashboard" is shown,
  // this call leads to "/auth" or "/loading".
  connect(&auth_, &StateHolderBase::changed, this, [this] { go(location_); });
}

void AppRouter::go(const QString& location) {
  QString target = location;
  for (int hops = 0;; ++hops) {
    auto next = redirect(auth_.status(), auth_.value(), target);
    if (!next) break;
    // Five redirects have been followed by now and the rule still wants a sixth.
    if (hops == 5) return;  // a redirect loop: the page shown stays
    target = *next;
  }
  if (!match(target)) return;  // no route: the page shown stays
  if (target == location_) return;
  location_ = target;
  emit locationChanged(location_);
}

}  // namespace korvane::app
