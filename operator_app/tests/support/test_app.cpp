/*
 * Assembles an application context for tests around this object's own HTTP client and stores. The
 * two constructors that take a server pass its administrator credentials on to the first one,
 * which does the actual work.
 */
#include "support/test_app.h"

namespace korvane::app::testing {

TestApp::TestApp(QUrl httpBase, QUrl webSocketBase, ServiceCredentials credentials, Scheduler& scheduler,
                 Clock& clock) {
  // The client gets its base address before the context is built on it.
  http_.initialize({.baseUrl = std::move(httpBase)});
  context_ = std::make_unique<AppContext>(AppServices{.http = http_,
                                                      .tokens = tokens_,
                                                      .plain = plain_,
                                                      .credentials = std::move(credentials),
                                                      .webSocketBase = std::move(webSocketBase),
                                                      .scheduler = scheduler,
                                                      .clock = clock});
}

TestApp::TestApp(const ServerProcess& server, Scheduler& scheduler, Clock& clock)
    : TestApp(ServerProcess::baseUrl(), QUrl(QStringLiteral("ws://127.0.0.1:25025")),
              ServiceCredentials{server.adminUsername(), server.adminPassword()}, scheduler, clock) {}

// Only HTTP goes to the given port, for instance that of a TcpProxy; the WebSocket address stays
// at the server itself, so cutting the relay does not touch it.
TestApp::TestApp(const ServerProcess& server, quint16 httpPort, Scheduler& scheduler)
    : TestApp(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(httpPort)), QUrl(QStringLiteral("ws://127.0.0.1:25025")),
              ServiceCredentials{server.adminUsername(), server.adminPassword()}, scheduler) {}

}  // namespace korvane::app::testing
