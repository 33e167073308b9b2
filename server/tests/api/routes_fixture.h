#pragma once
// A loopback server of the whole route set over a database in a temp folder,
// without the application state, and a client that carries the service token.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/app.h"
#include "api/notification_service.h"
#include "support/test_support.h"
#include "support/web_support.h"

namespace korvane::testing {

class RoutesTest : public TempDirTest {
 protected:
  void SetUp() override {
    cfg.ADMIN_USERNAME = "admin";
    notices.set_database(db);
    server = std::make_unique<TestServer>(create_app(cfg, auth, *db, notices));
    client = std::make_unique<HttpClient>(server->port());
    token = auth.issue_token();
  }

  // The same routes again, on a server whose report executor (for all long
  // work) has one thread, which a test can hold.
  void restart_with_one_report_thread() {
    auto options = TestServer::quiet_options();
    options.report_threads = 1;
    client.reset();
    server = std::make_unique<TestServer>(create_app(cfg, auth, *db, notices), options);
    client = std::make_unique<HttpClient>(server->port());
  }

  // With the service token, or with the given Authorization header ("" for none).
  HttpReply call(const std::string& method, const std::string& target, const std::string& body = "") {
    return client->request(method, target, body, {{"Authorization", "Bearer " + token}});
  }
  HttpReply call_as(const std::string& authorization, const std::string& method, const std::string& target,
                    const std::string& body = "") {
    web::Headers headers;
    if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
    return client->request(method, target, body, headers);
  }

  Config cfg;
  AuthService auth{3600};
  std::shared_ptr<ALPRDatabase> db = std::make_shared<ALPRDatabase>((tmp / "data" / "korvane.db").string());
  NotificationService notices;
  std::unique_ptr<TestServer> server;
  std::unique_ptr<HttpClient> client;
  std::string token;
};

}  // namespace korvane::testing
