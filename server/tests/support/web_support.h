#pragma once
// Test helpers for the HTTP layer: an in-process server on a loopback port,
// a small blocking HTTP client, and a runner for the Python clients.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/http.h"
#include "web/router.h"
#include "web/server.h"

namespace korvane::testing {

// Runs an App on 127.0.0.1 and a free port in a thread of its own.
class TestServer {
 public:
  explicit TestServer(web::App app, web::ServerOptions options = quiet_options());
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  unsigned short port() const { return _port; }
  web::Server& server() { return *_server; }
  std::string url(const std::string& path, const char* scheme = "http") const;
  // Stops the server and waits for run() to return; its status.
  int stop();

  static web::ServerOptions quiet_options();

 private:
  web::App _app;
  std::unique_ptr<web::Server> _server;
  std::thread _thread;
  unsigned short _port = 0;
  int _status = -1;
  bool _stopped = false;
};

struct HttpReply {
  unsigned status = 0;
  web::Headers headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const { return web::find_header(headers, name); }
  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body); }
};

// One keep-alive connection to 127.0.0.1:port; reconnects when the server
// closed it.
class HttpClient {
 public:
  explicit HttpClient(unsigned short port);
  ~HttpClient();
  HttpReply request(const std::string& method, const std::string& target, const std::string& body = "",
                    const web::Headers& headers = {});
  HttpReply get(const std::string& target, const web::Headers& headers = {}) {
    return request("GET", target, "", headers);
  }
  HttpReply post(const std::string& target, const std::string& body, const web::Headers& headers = {}) {
    return request("POST", target, body, headers);
  }
  // True when the server closes the connection within the timeout.
  bool closed_by_server(std::chrono::milliseconds timeout);
  // Number of TCP connections this client has opened.
  int connections_opened() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

struct CommandResult {
  int status = -1;
  std::string output;  // standard output
  std::vector<std::string> lines() const;
};

// Runs argv without a shell and collects its standard output.
CommandResult run_command(const std::vector<std::string>& argv);

// The Python WebSocket client of the test fixtures, with the given arguments.
CommandResult run_ws_client(const std::vector<std::string>& args);

}  // namespace korvane::testing
