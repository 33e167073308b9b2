#include "core/app_context.h"

namespace korvane::app {

AppContext::AppContext(AppServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      preferences_(services_.tokens, services_.plain),
      auth_(new AuthNotifier(services_.http, preferences_, services_.credentials, services_.scheduler, this)),
      router_(new AppRouter(*auth_, this)) {
  services_.http.setPreferences(&preferences_);
}

AppContext::~AppContext() {
  // Holders first: they may still talk to the session.
  for (auto& [_, holder] : shared_) delete holder;
  shared_.clear();
  services_.http.setPreferences(nullptr);
}

Result<Done> AppContext::start() {
  // Every run begins without a user. A user token that cannot be removed
  // would open the session this start is meant to end: stop instead.
  if (!preferences_.remove(pref_keys::kUserToken)) {
    ErrorPtr e = std::make_shared<PlainException>(
        QStringLiteral("the stored user session token could not be removed (the token store cannot be written)"));
    return e;
  }
  auth_->build();
  router_->go(QStringLiteral("/"));
  return Done{};
}

}  // namespace korvane::app
