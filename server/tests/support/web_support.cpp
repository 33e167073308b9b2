/*
 * Runs the web server inside the test process, speaks HTTP to it over one kept-alive connection,
 * and starts outside programs whose output it collects. TestServer binds first, serves on a thread
 * of its own and returns from its constructor once requests are answered. HttpClient connects at
 * the first request and again whenever its socket has been dropped. run_command blocks until the
 * program has ended, and run_ws_client builds on it.
 */
#include "support/web_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

extern char** environ;

namespace korvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

web::ServerOptions TestServer::quiet_options() {
  web::ServerOptions o;
  o.address = "127.0.0.1";
  // The kernel picks a free port, so servers in parallel tests do not collide. The constructor
  // reads the number back after bind().
  o.port = 0;
  o.workers = 4;
  o.access_log = false;
  return o;
}

TestServer::TestServer(web::App app, web::ServerOptions options) : _app(std::move(app)) {
  _server = std::make_unique<web::Server>(std::move(options));
  _server->bind();
  _port = _server->port();
  _thread = std::thread([this] { _status = _server->run(_app); });
  if (!_server->wait_until_serving(std::chrono::seconds(10))) throw std::runtime_error("test server did not start");
}

TestServer::~TestServer() { stop(); }

int TestServer::stop() {
  // The thread may be joined only once, so later calls, the destructor's among them, just return
  // the stored status. It is read after the join, when the thread can no longer write it.
  if (!_stopped) {
    _stopped = true;
    _server->stop();
    _thread.join();
  }
  return _status;
}

std::string TestServer::url(const std::string& path, const char* scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(_port) + path;
}

struct HttpClient::Impl {
  explicit Impl(unsigned short p) : port(p) {}
  unsigned short port;
  asio::io_context ioc;
  std::optional<tcp::socket> socket;
  beast::flat_buffer buffer;
  int opened = 0;

  void connect() {
    socket.emplace(ioc);
    socket->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // Bytes left from the previous connection would otherwise be parsed as the start of the next
    // reply.
    buffer.clear();
    ++opened;
  }
};

HttpClient::HttpClient(unsigned short port) : _impl(std::make_unique<Impl>(port)) {}
HttpClient::~HttpClient() = default;

HttpReply HttpClient::request(const std::string& method, const std::string& target, const std::string& body,
                              const web::Headers& headers) {
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(_impl->port));
  // set replaces a field of the same name, so a caller can override the Host above.
  for (const auto& [k, v] : headers) req.set(k, v);
  // prepare_payload derives the length header from the body and so comes after it. An empty POST
  // announces a length of 0, while a GET without a body sends no length.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req.body() = body;
    req.prepare_payload();
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!_impl->socket || !_impl->socket->is_open()) _impl->connect();
    beast::error_code ec;
    http::write(*_impl->socket, req, ec);
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // A reply to HEAD may announce a length but has no body; without this the read would wait for
    // one.
    parser.skip(method == "HEAD");
    if (!ec) http::read(*_impl->socket, _impl->buffer, parser, ec);
    if (ec) {
      // The server may have closed a kept-alive connection: one retry.
      _impl->socket.reset();
      // The next round connects afresh and sends the whole request again, so the server may see it
      // twice. A second failure is thrown.
      if (attempt == 0) continue;
      throw beast::system_error(ec);
    }
    auto res = parser.release();
    HttpReply reply;
    reply.status = res.result_int();
    for (const auto& f : res) reply.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    reply.body = res.body();
    if (!res.keep_alive()) _impl->socket.reset();
    return reply;
  }
  throw std::logic_error("unreachable");
}

bool HttpClient::closed_by_server(std::chrono::milliseconds timeout) {
  if (!_impl->socket) return true;
  int fd = _impl->socket->native_handle();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  ssize_t n = ::recv(fd, &c, 1, 0);
  // A result of 0 is an orderly close, and an error such as a reset counts as closed too. Running
  // into the timeout, or receiving a byte, means the connection is still open.
  bool closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  if (closed) _impl->socket.reset();
  return closed;
}

int HttpClient::connections_opened() const { return _impl->opened; }

std::vector<std::string> CommandResult::lines() const {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A newline at the end adds no empty line, but blank lines between others are kept: "a\n\nb\n"
  // gives "a", "" and "b".
  while (start < output.size()) {
    auto nl = output.find('\n', start);
    out.push_back(output.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

CommandResult run_command(const std::vector<std::string>& argv) {
  int pipefd[2];
  // Both ends close when the child starts its program. The copy made on descriptor 1 does not
  // inherit the flag, so standard output is all the child keeps of the pipe.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // Does not search PATH, so argv[0] has to be a path. The error comes back as the result.
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  CommandResult result;
  char buf[4096];
  // The parent's write end is closed by now, so the read ends once the child's side closes.
  // Reading comes before waitpid, because a child with much output would block on a full pipe and
  // never exit.
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // Death by a signal is reported as a shell does it: signal 9 gives 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

CommandResult run_ws_client(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KORVANE_PYTHON, std::string(KORVANE_SOURCE_DIR) + "/server/tests/fixtures/ws_client.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

}  // namespace korvane::testing
