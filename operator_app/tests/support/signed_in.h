#pragma once
// A client signed in to a real server the way the application is: the
// service token from POST /api/auth/login, and on request a registered user
// with its session token, both in in-memory preferences.
#include <QJsonObject>

#include "core/api_service.h"
#include "core/http_client.h"
#include "core/preferences.h"
#include "support/server_process.h"
#include "support/wait.h"

namespace korvane::app::testing {

struct SignedInClient {
  MemoryTokenStore tokens, plain;
  Preferences prefs{tokens, plain};
  HttpClient client;

  SignedInClient() {
    client.initialize({.baseUrl = ServerProcess::baseUrl()});
    client.setPreferences(&prefs);
  }
  ApiService api() { return ApiService(client); }

  // False when the server refused.
  bool signInService(const ServerProcess& server) {
    auto r = await<HttpResponse>([&](auto done) {
      client.post("/api/auth/login",
                  QJsonObject{{"username", server.adminUsername()}, {"password", server.adminPassword()}}, nullptr,
                  done);
    });
    if (!r.ok()) return false;
    return prefs.write(pref_keys::kLicenseToken, r.value().body.toObject().value("token").toString());
  }

  // Registers the user (a 409 for an existing name is fine) and signs it in.
  bool signInUser(const QString& username, const QString& password, const QJsonValue& email) {
    await<HttpResponse>([&](auto done) {
      client.post("/api/auth/register", QJsonObject{{"username", username}, {"password", password}, {"email", email}},
                  nullptr, done);
    });
    auto r = await<HttpResponse>([&](auto done) {
      client.post("/api/auth/user_login", QJsonObject{{"username_email", username}, {"password", password}}, nullptr,
                  done);
    });
    if (!r.ok()) return false;
    return prefs.write(pref_keys::kUserToken, r.value().body.toObject().value("user_token").toString());
  }
};

}  // namespace korvane::app::testing
