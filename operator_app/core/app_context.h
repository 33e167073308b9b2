#pragma once
// Everything a screen or state holder needs from the application, in one
// object that start-up (main.cpp) or a test creates:
//
//   ctx.http()          the HttpClient (HttpClient::instance() in the application)
//   ctx.api()           an ApiService on it
//   ctx.preferences()   the four session keys (tokens in the owner-only store)
//   ctx.auth()          the session (AuthNotifier)
//   ctx.router()        the router model; ctx.router().go("/dashboard")
//   ctx.scheduler(), ctx.clock()   timers and time (manual ones in tests)
//   ctx.webSocketBase() the WebSocket address of the server
//   ctx.shared<T>()     an application-wide state holder, created at first
//                       use as new T(ctx) and kept until the context ends
//                       (e.g. the camera list read by several screens)
#include <QObject>
#include <QUrl>

#include <memory>
#include <typeindex>
#include <unordered_map>

#include "core/api_service.h"
#include "core/app_router.h"
#include "core/auth_notifier.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/preferences.h"
#include "core/result.h"
#include "core/service_credentials.h"
#include "core/token_store.h"

namespace korvane::app {

struct AppServices {
  HttpClient& http;
  TokenStore& tokens;  // "license_token", "user_token"
  TokenStore& plain;   // "username", "email"
  ServiceCredentials credentials;
  QUrl webSocketBase = ApiConfig::webSocketBaseUrl();
  Scheduler& scheduler = QtScheduler::instance();
  Clock& clock = SystemClock::instance();
};

class AppContext : public QObject {
  Q_OBJECT
 public:
  explicit AppContext(AppServices services, QObject* parent = nullptr);
  ~AppContext() override;

  // Start-up: removes the stored user session token (every run begins
  // without a user), restores the session and navigates to "/". Fails, and
  // does nothing else, when the token cannot be removed.
  Result<Done> start();

  HttpClient& http() { return services_.http; }
  ApiService api() { return ApiService(services_.http); }
  Preferences& preferences() { return preferences_; }
  AuthNotifier& auth() { return *auth_; }
  AppRouter& router() { return *router_; }
  Scheduler& scheduler() { return services_.scheduler; }
  Clock& clock() { return services_.clock; }
  const QUrl& webSocketBase() const { return services_.webSocketBase; }

  template <class T>
  T& shared() {
    auto it = shared_.find(std::type_index(typeid(T)));
    if (it == shared_.end()) {
      T* made = new T(*this);
      it = shared_.emplace(std::type_index(typeid(T)), static_cast<QObject*>(made)).first;
    }
    return *static_cast<T*>(it->second);
  }

 private:
  AppServices services_;
  Preferences preferences_;
  AuthNotifier* auth_;
  AppRouter* router_;
  std::unordered_map<std::type_index, QObject*> shared_;
};

}  // namespace korvane::app
