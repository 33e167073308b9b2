#pragma once
// An AppContext for tests: its own HttpClient on the given address, tokens
// and preferences in memory (or in files under a folder), the given
// scheduler. Screens and holders under test take ctx().
//
//   ServerProcess server; server.start();
//   TestApp app(server);                  // service credentials of that server
//   app.ctx().start();                    // like the application's start-up
//   TestApp at(server, QtScheduler::instance(), fixedClock);  // time stands where the test puts it
#include <QUrl>

#include <memory>

#include "core/app_context.h"
#include "core/token_store.h"
#include "support/server_process.h"

namespace korvane::app::testing {

class TestApp {
 public:
  TestApp(QUrl httpBase, QUrl webSocketBase, ServiceCredentials credentials,
          Scheduler& scheduler = QtScheduler::instance(), Clock& clock = SystemClock::instance());
  explicit TestApp(const ServerProcess& server, Scheduler& scheduler = QtScheduler::instance(),
                   Clock& clock = SystemClock::instance());
  // HTTP through a loopback port of its own (a TcpProxy in front of the
  // server), so "no server" never meets a server another test started.
  TestApp(const ServerProcess& server, quint16 httpPort, Scheduler& scheduler = QtScheduler::instance());

  AppContext& ctx() { return *context_; }
  HttpClient& http() { return http_; }
  MemoryTokenStore& tokens() { return tokens_; }
  MemoryTokenStore& plain() { return plain_; }

 private:
  HttpClient http_;
  MemoryTokenStore tokens_;
  MemoryTokenStore plain_;
  std::unique_ptr<AppContext> context_;
};

}  // namespace korvane::app::testing
