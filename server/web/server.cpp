#include "web/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "utils/logging.h"
#include "web/admission.h"
#include "web/router.h"
#include "web/websocket.h"
#include "web/worker_pool.h"

namespace korvane::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The soft limit of open descriptors; 0 when unknown.
std::size_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// Room left besides connections: storage, report files and images, camera
// pipes and the listening socket all take descriptors.
std::size_t derived_connection_limit() {
  const std::size_t fds = descriptor_limit();
  if (fds == 0) return 1u << 20;
  return std::max<std::size_t>(16, fds / 4 * 3);
}

// Reports yield the processor to requests and live video whenever both want it.
constexpr int kReportNiceness = 10;

std::size_t report_thread_count(std::size_t asked) {
  if (asked > 0) return asked;
  return std::max(1u, std::thread::hardware_concurrency() / 2);
}

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The shares of the connection limit that the WebSocket sessions of one
// account, and of one client address, may hold. Every client of this server is
// usually on the same machine, so the address share is the larger.
constexpr std::size_t kWebSocketAccountShareDivisor = 4;  // a quarter
constexpr std::size_t kWebSocketAddressShareDivisor = 2;  // a half

std::size_t share_of(std::size_t limit, std::size_t divisor) { return std::max<std::size_t>(1, limit / divisor); }

// The first read of a request: enough for most heads in one go.
constexpr std::size_t kFirstReadSize = 2048;

// Room made for everything but the largest body, when no budget is set.
constexpr std::size_t kBodyBudgetHeadroom = 64 * 1024 * 1024;

// A connection closed after its last answer reads (and drops) what its
// client still sends for at most this long, so that the client reads the
// answer and the close rather than a reset. It keeps its place meanwhile.
constexpr std::chrono::milliseconds kCloseLinger{250};

// What a connection closed at once drops of what its client sent.
constexpr std::size_t kDropOnCloseLimit = 64 * 1024;

struct PeerState {
  bool gone = false;           // closed or reset: nothing can reach it any more
  bool sending_shut = false;   // its sending side is shut (it may still read)
};

PeerState peer_state(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) < 0) return {};
  return {(p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0, (p.revents & POLLRDHUP) != 0};
}

// A client that shut only its sending side still waits for its answer; one
// that closed its socket answers new data with a reset, which tells the two
// apart. The probe is one urgent byte: it stays out of the client's normal
// byte stream, so the answer it reads is unchanged. False when the probe
// could not be queued yet.
bool send_close_probe(int fd, bool& gone) {
  const char probe = 0;
  if (::send(fd, &probe, 1, MSG_OOB | MSG_DONTWAIT | MSG_NOSIGNAL) == 1) return true;
  gone = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  return false;
}

// Sockets must not leak into the child processes the server starts.
template <typename Socket>
void close_on_exec(Socket& socket) {
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
}

std::string endpoint_text(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return "unknown";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

std::string endpoint_address(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  return ec ? "unknown" : ep.address().to_string();
}

bool quiet_end(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::eof || ec == asio::error::bad_descriptor ||
         ec == http::error::partial_message;
}

// An answer ready for the wire, whatever its body type.
struct Outgoing {
  virtual ~Outgoing() = default;
  virtual void write(beast::tcp_stream& stream, std::function<void(beast::error_code)> done) = 0;
  virtual void close_after() = 0;  // "Connection: close"
  unsigned status = 0;
  bool keep_alive = false;
};

template <typename Body>
struct OutgoingMessage final : Outgoing {
  http::response<Body> message;
  void write(beast::tcp_stream& stream, std::function<void(beast::error_code)> done) override {
    http::async_write(stream, message, [done = std::move(done)](beast::error_code ec, std::size_t) { done(ec); });
  }
  void close_after() override {
    message.keep_alive(false);
    keep_alive = false;
  }
};

template <typename Body>
void copy_head(const Response& from, http::response<Body>& to, bool keep_alive) {
  to.version(11);
  to.result(from.status);
  for (const auto& [name, value] : from.headers) to.insert(name, value);
  to.keep_alive(keep_alive);
}

// Builds the wire message; a file that cannot be opened becomes a 500.
std::shared_ptr<Outgoing> make_outgoing(Response res, bool keep_alive, bool head) {
  std::optional<std::uint64_t> length;
  std::shared_ptr<Outgoing> out;
  if (res.file) {
    beast::error_code ec;
    http::file_body::value_type body;
    body.open(res.file->c_str(), beast::file_mode::scan, ec);
    if (ec) {
      get_logger("korvane.http")->error("Cannot open {} for an answer: {}", res.file->string(), ec.message());
      return make_outgoing(Response::text("Internal Server Error", 500), keep_alive, head);
    }
    length = body.size();
    if (!head) {
      auto m = std::make_shared<OutgoingMessage<http::file_body>>();
      copy_head(res, m->message, keep_alive);
      m->message.body() = std::move(body);
      m->message.prepare_payload();
      out = m;
    }
  } else if (!head) {
    auto m = std::make_shared<OutgoingMessage<http::string_body>>();
    copy_head(res, m->message, keep_alive);
    m->message.body() = std::move(res.body);
    m->message.prepare_payload();
    out = m;
  } else {
    length = res.body.size();
  }
  if (head) {
    auto m = std::make_shared<OutgoingMessage<http::empty_body>>();
    copy_head(res, m->message, keep_alive);
    m->message.content_length(length.value_or(0));
    out = m;
  }
  out->status = res.status;
  out->keep_alive = keep_alive;
  return out;
}

// The request as its head tells it; the body follows.
Request head_request(const http::request<http::string_body>& msg, std::string client) {
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query_string = req.target.substr(q + 1);
  for (const auto& field : msg) req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  req.client = std::move(client);
  return req;
}

}  // namespace

// The event loop's context. Sessions that channels still hold after the
// server ended keep it (and the server state) alive; their sockets are then
// only destroyed, never used.
class LoopContext : public asio::io_context {
 public:
  LoopContext() : asio::io_context(1) {}
  // Frees every pending handler (and what it holds) now; the context stays.
  void drop_pending() { shutdown(); }
};

// A thread of its own for HTTP connections. Shared with the worker jobs
// that post answers to it, so that a job finishing after the server ended
// posts into a closed door rather than freed memory.
class IoThread {
 public:
  // Queues fn on the thread; false (and fn dropped) once the server let go.
  bool post(std::function<void()> fn) {
    std::lock_guard lock(_mutex);
    if (!_open) return false;
    asio::post(context, std::move(fn));
    return true;
  }
  void start() {
    _work.emplace(context.get_executor());
    _thread = std::thread([this] {
      while (true) {
        try {
          context.run();
          break;
        } catch (const std::exception& e) {
          get_logger("korvane.http")->error("I/O task failed: {}", e.what());
        } catch (...) {
          get_logger("korvane.http")->error("I/O task failed with an unknown error");
        }
      }
    });
  }
  // Ends the thread; what is still queued stays queued.
  void stop() {
    _work.reset();
    context.stop();
    if (_thread.joinable()) _thread.join();
  }
  // After stop(): no more posts, and every queued handler (with the
  // sessions it holds) is freed.
  void close() {
    {
      std::lock_guard lock(_mutex);
      if (!_open) return;
      _open = false;
    }
    context.drop_pending();
  }

  LoopContext context;

 private:
  std::mutex _mutex;
  bool _open = true;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> _work;
  std::thread _thread;
};

// Something the server closes when it stops.
struct ServedConnection : Standing {
  virtual ~ServedConnection() = default;
  // Close once the current exchange is done.
  virtual void shutdown() = 0;
  // Close now.
  virtual void force_close() = 0;
  // Close to make room, standing as `kind` when it was picked: one
  // lingering after its last answer closes at once; an idle one unless its
  // next request has begun to arrive; else one still receiving its request
  // (head or body). When it no longer stands so, the loop hears back
  // through Impl::room_refused.
  virtual void close_to_make_room(Admission::Kind /*kind*/) {}
};

// Written from every thread, so shared with the jobs that may outlive the
// server.
struct ServerCounters {
  std::atomic<std::int64_t> clients_gone{0}, reports_abandoned{0}, idle_closed{0}, head_closed{0}, body_closed{0},
      lingering_closed{0}, too_slow{0}, io_failures{0}, refused{0}, most_open{0}, open{0}, ws_refused{0},
      requests_cancelled{0};
};

// The cancellations of the requests being served on the workers and the
// report executor, so that the stop can cancel every one of them. Shared
// with the jobs.
class RunningRequests {
 public:
  // Registered while it lives; a request that begins once the stop has
  // begun is cancelled at once.
  class Entry {
   public:
    Entry(RunningRequests& running, const Cancellation& cancel) : _running(running) {
      std::lock_guard lock(_running._mutex);
      if (_running._stopping) cancel.cancel();
      _at = _running._requests.insert(_running._requests.end(), cancel);
    }
    ~Entry() {
      std::lock_guard lock(_running._mutex);
      _running._requests.erase(_at);
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    RunningRequests& _running;
    std::list<Cancellation>::iterator _at;
  };

  void cancel_all() {
    std::lock_guard lock(_mutex);
    _stopping = true;
    for (const auto& c : _requests) c.cancel();
  }
  bool stopping() const {
    std::lock_guard lock(_mutex);
    return _stopping;
  }

 private:
  mutable std::mutex _mutex;
  std::list<Cancellation> _requests;
  bool _stopping = false;
};

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        loop(std::make_shared<EventLoop>()),
        pool(options.workers),
        reports(report_thread_count(options.report_threads), kReportNiceness),
        connection_limit(options.max_connections ? options.max_connections : derived_connection_limit()),
        admission(connection_limit, options.idle_grace),
        ws_quota(std::make_shared<WebSocketQuota>(
            options.ws_sessions_per_account ? options.ws_sessions_per_account
                                          : share_of(connection_limit, kWebSocketAccountShareDivisor),
            options.ws_sessions_per_address ? options.ws_sessions_per_address
                                            : share_of(connection_limit, kWebSocketAddressShareDivisor),
            log)) {
    loop->attach(&ioc);
    loop->attach_workers(pool.submitter());
    for (std::size_t i = 0; i < std::max<std::size_t>(1, options.io_threads); ++i)
      io_threads.push_back(std::make_shared<IoThread>());
  }

  // First, so that it is destroyed last.
  LoopContext ioc;
  const App* app = nullptr;  // set by run()
  ServerOptions options;
  std::shared_ptr<EventLoop> loop;
  tcp::acceptor acceptor{ioc};
  asio::signal_set signals{ioc};
  asio::steady_timer grace_timer{ioc};
  asio::steady_timer retry_timer{ioc};
  asio::steady_timer room_timer{ioc};  // until an idle connection is past its grace
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  WorkerPool pool;
  WorkerPool reports;  // report routes only
  std::vector<std::shared_ptr<IoThread>> io_threads;
  std::size_t next_io = 0;
  std::unordered_map<ServedConnection*, std::shared_ptr<ServedConnection>> connections;
  std::shared_ptr<spdlog::logger> log = get_logger("korvane.http");
  const std::size_t connection_limit;
  const Admission admission;
  std::unique_ptr<BodyBudget> budget;  // made by run(), from the app's routes
  std::atomic<std::shared_ptr<const std::function<void(const Request&)>>> io_fault;
  bool limit_logged = false;
  bool accepting = false;                   // an accept (or its retry, or a wait for one) is pending
  bool waiting_for_grace = false;           // at the limit, until an idle one is past its grace
  ServedConnection* making_room = nullptr;  // asked to close for the next connection
  std::shared_ptr<WebSocketQuota> ws_quota;
  std::shared_ptr<ServerCounters> counters = std::make_shared<ServerCounters>();
  std::shared_ptr<RunningRequests> running = std::make_shared<RunningRequests>();

  std::size_t started_steps = 0;
  bool stopping = false;
  std::optional<Clock::time_point> stop_began;
  bool finished = false;
  int exit_status = 0;
  bool workers_clean = true;

  std::mutex serving_mutex;
  std::condition_variable serving_changed;
  bool serving = false;

  void add(const std::shared_ptr<ServedConnection>& c) {
    connections[c.get()] = c;
    const auto open = static_cast<std::int64_t>(connections.size());
    counters->open = open;
    if (open > counters->most_open.load()) counters->most_open = open;
  }
  // At the connection limit: asks the connection admission picks to close
  // for the waiting one, or waits for an idle one's grace to pass, or lets
  // the waiting one in to be closed at once.
  void make_room();
  void remove(ServedConnection* c) {
    connections.erase(c);
    counters->open = static_cast<std::int64_t>(connections.size());
    if (c == making_room) making_room = nullptr;
    after_removal();
  }
  // An upgraded connection in place of its HTTP session.
  void replace(ServedConnection* old, const std::shared_ptr<ServedConnection>& c) {
    connections.erase(old);
    counters->open = static_cast<std::int64_t>(connections.size());
    if (old == making_room) making_room = nullptr;
    if (c) add(c);
    after_removal();
  }
  void after_removal() {
    if (stopping) {
      if (connections.empty()) finish();
      return;
    }
    // A place given back is taken at once, not after an idle one's grace.
    if (std::exchange(waiting_for_grace, false)) {
      room_timer.cancel();
      accepting = false;
    }
    accept_next();
  }
  // The connection asked to make room has a request under way.
  void room_refused(ServedConnection* c) {
    if (c != making_room) return;
    making_room = nullptr;
    accept_next();
  }
  // From an I/O thread: the registry belongs to the loop.
  void remove_later(ServedConnection* c) {
    asio::post(ioc, [self = shared_from_this(), c] { self->remove(c); });
  }
  void stop_io_threads() {
    for (auto& io : io_threads) io->stop();
  }
  void close_io_threads() {
    for (auto& io : io_threads) io->close();
  }
  void set_serving(bool value) {
    std::lock_guard lock(serving_mutex);
    serving = value;
    serving_changed.notify_all();
  }

  // Accepts the next connection once there is room for it.
  void accept_next();
  void accept_one();
  void on_accept(const std::shared_ptr<IoThread>& io, beast::error_code ec, tcp::socket socket);
  void note_limit();
  void wait_for_signal();
  void begin_shutdown();
  void force_all();
  void finish();
  void run_stop_steps();
  void stop_pools();
};

namespace {

// Lives on one I/O thread: every member is used there only; the loop reaches
// it through that thread.
class HttpSession final : public ServedConnection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<Server::Impl> server, std::shared_ptr<IoThread> io, tcp::socket socket)
      : _server(std::move(server)),
        _io(std::move(io)),
        _client(endpoint_text(socket)),
        _address(endpoint_address(socket)),
        _stream(std::move(socket)),
        _watch_timer(_stream.get_executor()),
        _rate_timer(_stream.get_executor()),
        _linger_timer(_stream.get_executor()) {
    unfinished_since = steady_ns();  // its first request head is on its way
  }

  void start() {
    guarded([&] { read_request(); });
  }
  void shutdown() override {
    _io->post([self = shared_from_this()] {
      self->_closing = true;
      if (!self->_busy) self->end();
    });
  }
  void force_close() override {
    _io->post([self = shared_from_this()] { self->end(); });
  }
  void close_to_make_room(Admission::Kind kind) override {
    _io->post([self = shared_from_this(), kind] {
      if (self->_closed) return;  // its removal is on its way to the loop
      auto& counters = *self->_server->counters;
      if (self->_lingering) {
        ++counters.lingering_closed;
        return self->end();
      }
      if (self->_ended) return self->refuse_room();
      if (kind == Admission::Kind::idle) {
        // A next request that has begun to arrive is answered, not cut.
        if (!self->_waiting || self->_buffer.size() > 0 || self->bytes_waiting()) {
          self->idle_since = -1;
          return self->refuse_room();
        }
        ++counters.idle_closed;
        return self->close_idle();
      }
      if (kind == Admission::Kind::lingering) return self->refuse_room();
      if (self->_reading_body) {
        ++counters.body_closed;
        return self->end();
      }
      if (!self->_busy && !self->_waiting) {
        ++counters.head_closed;
        return self->end();
      }
      self->refuse_room();
    });
  }

 private:
  void refuse_room() {
    asio::post(_server->ioc, [self = shared_from_this()] { self->_server->room_refused(self.get()); });
  }

  // Bytes of the client that the socket holds, not yet read.
  bool bytes_waiting() {
    beast::error_code ec;
    asio::socket_base::bytes_readable readable(true);
    _stream.socket().io_control(readable, ec);
    return !ec && readable.get() > 0;
  }

  // Runs one step of the connection. A step that fails (say, out of
  // memory) answers 500 when nothing is under way yet, and ends the
  // connection, which gives back its place.
  template <typename F>
  void guarded(F&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      failed(e.what());
    } catch (...) {
      failed("unknown error");
    }
  }

  void failed(const char* what) noexcept {
    ++_server->counters->io_failures;
    try {
      _server->log->error("I/O task failed for {}: {}", _client, what);
      if (_ended) return;
      // Nothing is being written and no handler runs for it: the client can
      // still be told.
      if (!_out && !_cancel) {
        _line = _line.empty() ? "(failed request)" : _line;
        return answer_and_close(Response::text("Internal Server Error", 500));
      }
    } catch (...) {
    }
    end();
  }

  void read_request() {
    _busy = false;
    _reading_body = false;
    // A client that shut its sending side has nothing more to ask (and a
    // read past its end would only wait for the time-out).
    if (_closing || (_peer_sent_all && _buffer.size() == 0)) return end();
    _parser.emplace();
    _parser->header_limit(static_cast<std::uint32_t>(_server->options.header_limit));
    _parser->body_limit(boost::none);  // the route's, once the head is judged
    _stream.expires_after(_server->options.keep_alive_timeout);
    if (_buffer.size() > 0 || unfinished_since.load() >= 0) return read_head();  // sent early, or the first one
    _waiting = true;
    idle_since = steady_ns();
    // The first bytes on their own: they tell a connection that waits from
    // one whose request head is on its way.
    _stream.async_read_some(_buffer.prepare(kFirstReadSize),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->_waiting = false;
                              self->_buffer.commit(n);
                              self->guarded([&] {
                                if (ec) {
                                  self->idle_since = -1;
                                  return self->on_read_error(ec);
                                }
                                self->parse_head();
                              });
                            });
  }

  // Closed for room while idle: its place is wanted now, so it closes at
  // once, but the close goes out first and what already came is dropped,
  // so that a request sent across the close reads the close, not a reset.
  void close_idle() {
    beast::error_code ignored;
    _stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    const int fd = _stream.socket().native_handle();
    char drop[4096];
    for (std::size_t dropped = 0; dropped < kDropOnCloseLimit;) {
      const ssize_t n = ::recv(fd, drop, sizeof drop, MSG_DONTWAIT);
      if (n <= 0) break;
      dropped += static_cast<std::size_t>(n);
    }
    end();
  }

  // After the last answer: a client still sending (a body left unread)
  // would get a reset that can wipe the answer before it reads it, so the
  // close goes out and what the client sends is dropped for a moment
  // before the socket closes. The connection keeps its place until then;
  // at the connection limit it is the first to go.
  void end_after_answer() {
    if (_watch_reading || _ended) return end();
    _ended = true;
    _lingering = true;
    _watching = false;
    _watch_timer.cancel();
    _rate_timer.cancel();
    _reading_body = false;
    _hold.reset();
    idle_since = -1;
    unfinished_since = -1;
    lingering_since = steady_ns();
    beast::error_code ignored;
    _stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    _stream.expires_never();
    _linger_timer.expires_after(kCloseLinger);
    _linger_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->end();
    });
    linger({});
  }

  void linger(beast::error_code ec) {
    _buffer.consume(_buffer.size());
    if (ec || _closed) return end();
    _stream.socket().async_read_some(_buffer.prepare(kFirstReadSize),
                                     [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                       self->_buffer.commit(n);
                                       self->linger(ec);
                                     });
  }

  // A head that came whole with the first bytes is parsed here, without
  // another round through the reader.
  void parse_head() {
    unfinished_since = steady_ns();
    idle_since = -1;
    beast::error_code ec;
    _buffer.consume(_parser->put(_buffer.data(), ec));
    if (ec == http::error::need_more) return read_head();
    if (!ec && !_parser->is_header_done()) return read_head();
    on_header(ec);
  }

  void read_head() {
    if (unfinished_since.load() < 0) unfinished_since = steady_ns();
    idle_since = -1;
    http::async_read_header(_stream, _buffer, *_parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->guarded([&] { self->on_header(ec); });
    });
  }

  // What can be decided from the head is decided before the body is read:
  // the route, its guards, the body's size against the route's limit and
  // against the budget of bodies held at once.
  void on_header(beast::error_code ec) {
    if (_ended) return;
    if (ec) {
      unfinished_since = -1;
      return on_read_error(ec);
    }
    const auto& head = _parser->get();
    Request req = head_request(head, _client);
    _keep_alive = head.keep_alive();
    _head_only = head.method() == http::verb::head;
    _line = req.method + " " + req.path + " HTTP/" + std::to_string(head.version() / 10) + "." +
            std::to_string(head.version() % 10);
    const auto announced = _parser->content_length();
    const std::optional<std::uint64_t> length = announced ? std::optional<std::uint64_t>(*announced) : std::nullopt;
    const bool has_body = _parser->chunked() || length.value_or(0) > 0;
    if (req.path.empty() || req.path.front() != '/') {
      unfinished_since = -1;
      _busy = true;
      _closing = true;
      return respond(Response::text("Invalid HTTP request received.", 400), req.method, false);
    }
    if (auto fault = _server->io_fault.load()) (*fault)(req);
    if (websocket::is_upgrade(head)) {
      _parser->body_limit(_server->options.body_limit);
      return read_whole(std::move(req));
    }
    auto verdict = judge_head(*_server->app, req, length, _parser->chunked(),
                              _server->options.body_limit, *_server->budget);
    if (verdict.answer) {
      unfinished_since = -1;
      _busy = true;
      if (has_body) _closing = true;  // its body stays unread: the stream cannot go on
      _server->app->finish(req, *verdict.answer);
      return write(make_outgoing(std::move(*verdict.answer), _keep_alive && !_closing, _head_only));
    }
    _request = std::move(req);
    _route = verdict.route;
    _hold = std::move(verdict.hold);
    _parser->body_limit(verdict.body_limit);
    if (!has_body || _parser->is_done()) return run_request();
    auto expect = head.find(http::field::expect);
    if (expect != head.end() && beast::iequals(expect->value(), "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      _stream.expires_after(_server->options.request_timeout);
      http::async_write(_stream, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
        if (ec) return self->end();
        self->guarded([&] { self->read_body(); });
      });
      return;
    }
    read_body();
  }

  // The body arrives in parts: each part is counted against the budget
  // (a chunked body's length is known only as it comes), and a timer looks
  // at its rate; a connection receiving it can be closed for room.
  void read_body() {
    _reading_body = true;
    _stream.expires_after(_server->options.request_timeout);
    _rate_mark = _parser->get().body().size();
    arm_rate_check();
    read_body_part();
  }

  void read_body_part() {
    http::async_read_some(_stream, _buffer, *_parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->guarded([&] { self->on_body_part(ec); });
    });
  }

  void arm_rate_check() {
    _rate_timer.expires_after(_server->options.body_rate_window);
    _rate_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->guarded([&] { self->check_rate(); });
    });
  }

  void check_rate() {
    if (!_reading_body || _ended) return;
    const std::size_t size = _parser->get().body().size();
    const auto window = _server->options.body_rate_window;
    const std::size_t needed = _server->options.body_min_rate * static_cast<std::size_t>(window.count()) / 1000;
    if (size - _rate_mark < needed) {
      _too_slow = true;
      beast::error_code ignored;
      _stream.socket().cancel(ignored);  // the pending read ends, and answers
      return;
    }
    _rate_mark = size;
    arm_rate_check();
  }

  void stop_body() {
    _reading_body = false;
    unfinished_since = -1;
    _rate_timer.cancel();
  }

  // Answers `res` and closes after it: what is left of the request (its
  // body) stays unread, so the stream cannot go on.
  void answer_and_close(Response res) {
    stop_body();
    _busy = true;
    _closing = true;
    write(make_outgoing(std::move(res), false, false));
  }

  void on_body_part(beast::error_code ec) {
    if (_ended) return;
    if (std::exchange(_too_slow, false)) {
      ++_server->counters->too_slow;
      return answer_and_close(Response::text("Request Timeout", 408));
    }
    if (ec) {
      stop_body();
      return on_read_error(ec);
    }
    if (_hold && !_hold->cover(_parser->get().body().size())) return answer_and_close(budget_refusal());
    if (_parser->is_done()) {
      stop_body();
      return run_request();
    }
    read_body_part();
  }

  // A WebSocket opening is read whole, as it has no body to speak of.
  void read_whole(Request req) {
    _request = std::move(req);
    _stream.expires_after(_server->options.request_timeout);
    http::async_read(_stream, _buffer, *_parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->guarded([&] {
        self->unfinished_since = -1;
        if (ec) return self->on_read_error(ec);
        self->_busy = true;
        self->_stream.expires_never();
        auto msg = self->_parser->release();
        self->upgrade(std::move(msg), std::move(self->_request));
      });
    });
  }

  void on_read_error(beast::error_code ec) {
    if (quiet_end(ec) || _ended) return end();
    _busy = true;
    _closing = true;
    if (ec == http::error::body_limit) return respond(Response::text("Request Entity Too Large", 413), "", false);
    if (ec == http::error::header_limit)
      return respond(Response::text("Request Header Fields Too Large", 431), "", false);
    respond(Response::text("Invalid HTTP request received.", 400), "", false);
  }

  void run_request() {
    _busy = true;
    unfinished_since = -1;
    _stream.expires_never();
    Request req = std::move(_request);
    req.body_text = std::move(_parser->get().body());
    const Route* route = _route;
    const bool keep_alive = _keep_alive && !_closing;
    const bool head = _head_only;
    if (route->options.quick) {
      Response res = _server->app->serve(*route, req);
      _hold.reset();
      _server->app->finish(req, res);
      return write(make_outgoing(std::move(res), keep_alive, head));
    }
    // The handler may block: it runs on a worker, or a report on the report
    // executor while this thread watches for the client's close. The body's
    // share of the budget goes with it.
    const bool report = route->options.report;
    _cancel = req.cancel;
    if (report) watch_for_close();
    std::shared_ptr<BodyBudget::Hold> hold = std::move(_hold);
    (report ? _server->reports : _server->pool)
        .submit([app = _server->app, io = _io, weak = weak_from_this(), route, running = _server->running,
                 counters = _server->counters, log = _server->log, req = std::move(req), hold = std::move(hold),
                 keep_alive, head]() mutable {
          serve_job(*app, io, weak, *running, *counters, *log, *route, req, keep_alive, head);
          hold.reset();
        });
  }

  // On a worker or the report executor: serves the route and hands the
  // answer back to the connection's thread, if the connection is still
  // there. A request cancelled (its client gone, or the server stopping)
  // gets no answer: its connection is closed.
  static void serve_job(const App& app, const std::shared_ptr<IoThread>& io, const std::weak_ptr<HttpSession>& weak,
                        RunningRequests& running, ServerCounters& counters, spdlog::logger& log, const Route& route,
                        Request& req, bool keep_alive, bool head) {
    const RunningRequests::Entry entry(running, req.cancel);
    try {
      req.cancel.check();  // cancelled while it queued
      Response res = app.serve(route, req);
      app.finish(req, res);
      auto out = make_outgoing(std::move(res), keep_alive, head);
      io->post([weak, out] {
        if (auto self = weak.lock()) self->guarded([&] { self->write(out); });
      });
    } catch (const Abandoned&) {
      const bool stopping = running.stopping();
      ++(stopping ? counters.requests_cancelled : counters.reports_abandoned);
      log.info("{} {} {}", req.method, req.path,
               stopping ? "cancelled: the server is stopping" : "abandoned: the client has gone");
      io->post([weak] {
        if (auto self = weak.lock()) self->end();
      });
    }
  }

  // While a report renders, its connection is watched until the client
  // closes it or the answer goes out. What the client sends meanwhile is
  // the start of its next request: it is kept (up to a bound) for after
  // the answer.
  void watch_for_close() {
    _watching = true;
    watch_read();
  }

  void watch_read() {
    const std::size_t limit = _server->options.early_request_limit;
    if (_peer_sent_all || _buffer.size() >= limit) return watch_check();
    _watch_reading = true;
    _stream.socket().async_read_some(
        _buffer.prepare(std::min(kFirstReadSize, limit - _buffer.size())),
        [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_watch_read(ec, n); });
  }

  void on_watch_read(beast::error_code ec, std::size_t n) {
    _watch_reading = false;
    _buffer.commit(n);
    if (_ended) return;
    if (!_watching) {
      // The answer went out meanwhile; the next request may follow now.
      if (std::exchange(_read_after_watch, false)) read_request();
      return;
    }
    if (ec == asio::error::eof) {
      _peer_sent_all = true;
      return watch_check();
    }
    if (ec) return client_gone();
    watch_read();
  }

  // Once nothing more is read (the client shut its sending side, or sent
  // as much as is kept), its close is looked for on a timer.
  void watch_check() {
    if (!_watching || _ended) return;
    const int fd = _stream.socket().native_handle();
    auto peer = peer_state(fd);
    if (!peer.gone && peer.sending_shut && !_probed && send_close_probe(fd, peer.gone)) {
      _probed = true;
      peer = peer_state(fd);  // on loopback the reset is back already
    }
    if (peer.gone) return client_gone();
    _watch_timer.expires_after(_server->options.close_check_interval);
    _watch_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->watch_check();
    });
  }

  void client_gone() {
    _watching = false;
    ++_server->counters->clients_gone;
    end();
  }

  void stop_watching() {
    if (!_watching) return;
    _watching = false;
    _watch_timer.cancel();
    if (_watch_reading) {
      beast::error_code ignored;
      _stream.socket().cancel(ignored);
    }
  }

  void respond(Response res, const std::string& method, bool keep_alive) {
    _line = method.empty() ? "(invalid request)" : method;
    write(make_outgoing(std::move(res), keep_alive, false));
  }

  void write(std::shared_ptr<Outgoing> out) {
    if (_ended) return;
    stop_watching();
    _cancel.reset();
    _hold.reset();
    if (_closing) out->close_after();
    _out = std::move(out);
    if (_server->options.access_log) _server->log->info("{} - \"{}\" {}", _client, _line, _out->status);
    _stream.expires_after(_server->options.request_timeout);
    _out->write(_stream, [self = shared_from_this()](beast::error_code ec) {
      self->guarded([&] { self->on_write(ec); });
    });
  }

  void on_write(beast::error_code ec) {
    const bool keep = _out && _out->keep_alive && !_closing;
    _out.reset();
    if (ec) return end();
    if (!keep) return end_after_answer();
    // A watch's read cancelled for the answer still owns the buffer.
    if (_watch_reading) {
      _read_after_watch = true;
      return;
    }
    read_request();
  }

  void upgrade(http::request<http::string_body> msg, Request req) {
    _line = "WebSocket " + req.path;
    const WebSocketRoute* route = _server->app->match_websocket(req);
    if (route == nullptr || _closing) return refuse();
    _upgrade_request = std::move(msg);
    _server->pool.submit([app = _server->app, io = _io, weak = weak_from_this(), route,
                         req = std::move(req)]() mutable {
      auto handlers = app->accept_websocket(*route, req);
      io->post([weak, handlers = std::move(handlers), req = std::move(req)]() mutable {
        if (auto self = weak.lock()) self->finish_upgrade(std::move(handlers), std::move(req));
      });
    });
  }

  void refuse() {
    _closing = true;
    write(make_outgoing(Response::empty(403), false, false));
  }

  void finish_upgrade(std::optional<WebSocketHandlers> handlers, Request req);

  // Closes the socket, then gives back its place.
  void end() {
    if (_closed) return;
    _closed = true;
    _ended = true;
    idle_since = -1;
    unfinished_since = -1;
    lingering_since = -1;
    _watching = false;
    _watch_timer.cancel();
    _rate_timer.cancel();
    _linger_timer.cancel();
    _reading_body = false;
    _hold.reset();
    if (_cancel) _cancel->cancel();  // a request running for this connection has nobody to answer
    beast::error_code ignored;
    _stream.socket().close(ignored);
    _server->remove_later(this);
  }

  std::shared_ptr<Server::Impl> _server;
  std::shared_ptr<IoThread> _io;
  std::string _client;   // address and port
  std::string _address;  // address alone
  beast::tcp_stream _stream;
  asio::steady_timer _watch_timer;  // looks for the close of a half-closed client
  asio::steady_timer _rate_timer;   // looks at the rate of a body on its way
  asio::steady_timer _linger_timer;  // bounds the close after the last answer
  beast::flat_buffer _buffer;
  std::optional<http::request_parser<http::string_body>> _parser;
  std::optional<http::request<http::string_body>> _upgrade_request;
  std::shared_ptr<Outgoing> _out;
  std::string _line;
  bool _busy = false;  // between a request's body and its answer (or an answer from its head)
  bool _waiting = false;       // idle between requests, nothing of the next one read
  bool _reading_body = false;  // a body on its way
  bool _too_slow = false;      // the body fell below the minimum rate
  bool _lingering = false;     // answered and shut for sending: dropping what still comes
  bool _keep_alive = false;    // of the request under way
  bool _head_only = false;     // a HEAD request
  std::size_t _rate_mark = 0;  // body bytes at the start of the rate window
  Request _request;            // judged from its head, waiting for its body
  const Route* _route = nullptr;
  std::unique_ptr<BodyBudget::Hold> _hold;  // the body's share of the budget
  bool _closing = false;
  bool _ended = false;   // nothing more is served (it may still linger)
  bool _closed = false;  // the socket is closed; its removal is on its way
  std::optional<Cancellation> _cancel;  // of the request under way
  bool _watching = false;               // a report renders: looking for the client's close
  bool _watch_reading = false;          // the watch's read is pending
  bool _read_after_watch = false;       // the next request waits for that read's end
  bool _peer_sent_all = false;          // the client shut its sending side
  bool _probed = false;                 // the close probe went out (once per connection)
};

class WsSession final : public WebSocketSession, public ServedConnection {
 public:
  WsSession(std::shared_ptr<Server::Impl> server, beast::tcp_stream stream, Request request, WebSocketHandlers handlers,
            std::string client, std::unique_ptr<WebSocketQuota::Place> place)
      : _server(std::move(server)),
        _ws(std::move(stream)),
        _request(std::move(request)),
        _handlers(std::move(handlers)),
        _client(std::move(client)),
        _place(std::move(place)) {}

  void start(http::request<http::string_body> upgrade) {
    _upgrade = std::move(upgrade);
    const auto ping = _server->options.ws_ping_interval;
    _ws.set_option(websocket::stream_base::timeout{_server->options.request_timeout, ping * 2, true});
    _ws.read_message_max(_server->options.ws_message_limit);
    // Each message goes out as one frame. Beast's default cuts messages into
    // 4 KiB frames, one write each: a video frame took dozens of writes (and
    // wake-ups of the reader) per viewer. Clients see the same messages.
    _ws.auto_fragment(false);
    _ws.async_accept(*_upgrade, [self = shared()](beast::error_code ec) { self->on_accept(ec); });
  }

  bool send_text(std::string message, std::function<void(bool)> done) override {
    return send_shared(std::make_shared<const std::string>(std::move(message)), std::move(done));
  }

  bool send_shared(std::shared_ptr<const std::string> message, std::function<void(bool)> done) override {
    if (!_open.load()) return false;
    run_on_loop([self = shared(), message = std::move(message), done = std::move(done)]() mutable {
      self->enqueue(std::move(message), std::move(done));
    });
    return true;
  }

  void close(std::uint16_t code) override {
    run_on_loop([self = shared(), code] { self->start_close(code); });
  }

  bool is_open() const override { return _open.load(); }
  const Request& request() const override { return _request; }
  EventLoop& loop() override { return *_server->loop; }
  void submit(std::function<void()> job) override { _server->pool.submit(std::move(job)); }

  void shutdown() override { start_close(static_cast<std::uint16_t>(websocket::close_code::going_away)); }
  void force_close() override { end(); }

 private:
  struct Pending {
    std::shared_ptr<const std::string> text;
    std::function<void(bool)> done;
  };

  std::shared_ptr<WsSession> shared() { return std::static_pointer_cast<WsSession>(shared_from_this()); }

  void run_on_loop(std::function<void()> fn) {
    if (_server->loop->in_loop_thread())
      fn();
    else
      _server->loop->post(std::move(fn));
  }

  void on_accept(beast::error_code ec) {
    _upgrade.reset();
    if (ec || _ended) return end();
    _open = true;
    guarded("open", [&] {
      if (_handlers.on_open) _handlers.on_open(shared());
    });
    if (!_ended) read_next();
  }

  void read_next() {
    _ws.async_read(_read_buffer, [self = shared()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) return end();
    std::string message = beast::buffers_to_string(_read_buffer.data());
    _read_buffer.consume(_read_buffer.size());
    const bool binary = !_ws.got_text();
    guarded("message", [&] {
      if (_handlers.on_message) _handlers.on_message(shared(), std::move(message), binary);
    });
    if (!_ended) read_next();
  }

  void enqueue(std::shared_ptr<const std::string> text, std::function<void(bool)> done) {
    if (_ended || _close_code) {
      if (done) done(false);
      return;
    }
    _queue.push_back({std::move(text), std::move(done)});
    if (!_writing) write_next();
  }

  void write_next() {
    _writing = true;
    _ws.text(true);
    _ws.async_write(asio::buffer(*_queue.front().text),
                    [self = shared()](beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    _writing = false;
    if (_queue.empty()) return;
    Pending sent = std::move(_queue.front());
    _queue.pop_front();
    // The next write (or the close) starts before the sender hears back: its
    // callback may queue another message, which must not start a second
    // write while one is under way.
    if (ec || _ended)
      end();
    else if (_close_code)
      send_close();
    else if (!_queue.empty())
      write_next();
    if (sent.done) sent.done(!ec);
  }

  void start_close(std::uint16_t code) {
    if (_ended || _close_code) return;
    _close_code = code;
    fail_pending(_writing ? 1 : 0);
    if (!_open.load()) return end();  // handshake not done yet
    if (!_writing) send_close();
  }

  void send_close() {
    _ws.async_close(websocket::close_reason(*_close_code), [self = shared()](beast::error_code ec) {
      // The pending read ends with the close; a failed close ends it here.
      if (ec) self->end();
    });
  }

  // Fails every queued message from index keep on.
  void fail_pending(std::size_t keep) {
    while (_queue.size() > keep) {
      Pending p = std::move(_queue.back());
      _queue.pop_back();
      if (p.done) p.done(false);
    }
  }

  void end() {
    if (_ended) return;
    _ended = true;
    const bool was_open = _open.exchange(false);
    fail_pending(_writing ? 1 : 0);
    if (was_open)
      guarded("close", [&] {
        if (_handlers.on_close) _handlers.on_close(shared());
      });
    beast::error_code ignored;
    beast::get_lowest_layer(_ws).socket().close(ignored);
    _place.reset();
    _server->remove(this);
  }

  template <typename F>
  void guarded(const char* what, F&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      _server->log->error("WebSocket {} handler failed on {}: {}", _request.path, what, e.what());
      start_close(static_cast<std::uint16_t>(websocket::close_code::internal_error));
    } catch (...) {
      _server->log->error("WebSocket {} handler failed on {}", _request.path, what);
      start_close(static_cast<std::uint16_t>(websocket::close_code::internal_error));
    }
  }

  std::shared_ptr<Server::Impl> _server;
  websocket::stream<beast::tcp_stream> _ws;
  Request _request;
  WebSocketHandlers _handlers;
  std::string _client;
  std::optional<http::request<http::string_body>> _upgrade;
  beast::flat_buffer _read_buffer;
  std::deque<Pending> _queue;
  bool _writing = false;
  std::optional<std::uint16_t> _close_code;
  std::atomic<bool> _open{false};
  bool _ended = false;
  std::unique_ptr<WebSocketQuota::Place> _place;  // among its account's and address's sessions
};

void HttpSession::finish_upgrade(std::optional<WebSocketHandlers> handlers, Request req) {
  if (_ended) return;
  if (!handlers || _closing) return refuse();
  auto place = _server->ws_quota->take(handlers->account, _address);
  if (!place) {
    ++_server->counters->ws_refused;
    return refuse();
  }
  if (_server->options.access_log) _server->log->info("{} - \"{}\" [accepted]", _client, _line);
  _stream.expires_never();
  // WebSocket sessions live on the loop: the socket moves over there.
  beast::error_code ec;
  const auto protocol = _stream.socket().local_endpoint(ec).protocol();
  const auto handle = ec ? -1 : _stream.socket().release(ec);
  _ended = true;  // the connection now belongs to the WebSocket session
  _closed = true;
  if (ec || handle < 0) {
    beast::error_code ignored;
    _stream.socket().close(ignored);
    _server->remove_later(this);
    return;
  }
  // Closed unless the loop takes it over (a loop that already ended never runs this).
  struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  };
  asio::post(_server->ioc, [server = _server, self = shared_from_this(), protocol,
                            fd = std::make_unique<Descriptor>(handle), req = std::move(req),
                            handlers = std::move(*handlers), upgrade = std::move(*_upgrade_request),
                            place = std::move(place)]() mutable {
    tcp::socket socket(server->ioc);
    beast::error_code ec;
    socket.assign(protocol, fd->fd, ec);
    if (!ec) fd->fd = -1;  // the socket owns it now
    std::shared_ptr<WsSession> ws;
    if (!ec && !server->stopping)
      ws = std::make_shared<WsSession>(server, beast::tcp_stream(std::move(socket)), std::move(req),
                                       std::move(handlers), self->_client, std::move(place));
    server->replace(self.get(), ws);
    if (ws) ws->start(std::move(upgrade));
  });
}

}  // namespace

void Server::Impl::accept_next() {
  if (accepting || making_room || stopping || !acceptor.is_open()) return;
  accepting = true;
  if (connections.size() < connection_limit) return accept_one();
  note_limit();
  // At the limit, room is made only for a connection that is waiting; it
  // stays in the backlog until then.
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    accepting = false;
    if (ec || stopping || !acceptor.is_open()) return;
    make_room();
  });
}

void Server::Impl::make_room() {
  if (connections.size() < connection_limit) return accept_next();
  std::vector<ServedConnection*> open;
  std::vector<const Standing*> standing;
  open.reserve(connections.size());
  standing.reserve(connections.size());
  for (const auto& [c, _] : connections) {
    open.push_back(c);
    standing.push_back(c);
  }
  std::optional<std::int64_t> wait_until;
  if (auto choice = admission.pick(standing, steady_ns(), wait_until)) {
    making_room = open[choice->index];
    return making_room->close_to_make_room(choice->kind);
  }
  accepting = true;
  if (wait_until) {
    waiting_for_grace = true;
    room_timer.expires_after(std::chrono::nanoseconds(std::max<std::int64_t>(0, *wait_until - steady_ns())));
    room_timer.async_wait([this](beast::error_code e) {
      if (e || !waiting_for_grace) return;  // cancelled: the wait is over already
      waiting_for_grace = false;
      accepting = false;
      accept_next();
    });
    return;
  }
  accept_one();  // nothing can make room: closed at once
}

void Server::Impl::accept_one() {
  // Connections go to the I/O threads in turn; the socket is made on its
  // thread's context.
  auto io = io_threads[next_io++ % io_threads.size()];
  acceptor.async_accept(io->context, [this, io](beast::error_code ec, tcp::socket socket) {
    on_accept(io, ec, std::move(socket));
  });
}

void Server::Impl::on_accept(const std::shared_ptr<IoThread>& io, beast::error_code ec, tcp::socket socket) {
  accepting = false;
  if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
  if (ec) {
    // Out of descriptors and the like: wait a moment rather than spin.
    log->warn("Accept failed: {}", ec.message());
    accepting = true;
    retry_timer.expires_after(std::chrono::milliseconds(100));
    retry_timer.async_wait([this](beast::error_code e) {
      accepting = false;
      if (!e) accept_next();
    });
    return;
  }
  close_on_exec(socket);
  beast::error_code ignored;
  if (connections.size() >= connection_limit) {
    ++counters->refused;
    socket.close(ignored);
    return accept_next();
  }
  socket.set_option(tcp::no_delay(true), ignored);
  auto session = std::make_shared<HttpSession>(shared_from_this(), io, std::move(socket));
  add(session);
  io->post([session] { session->start(); });
  accept_next();
}

void Server::Impl::note_limit() {
  if (limit_logged) return;
  limit_logged = true;
  log->warn(
      "Open connections reached the limit of {}: each new one now waits for another to close for it (one "
      "closing, one idle past its grace, else the oldest request still arriving), or is refused when none can",
      connection_limit);
}

void Server::Impl::wait_for_signal() {
  signals.async_wait([this](beast::error_code ec, int) {
    if (ec) return;
    begin_shutdown();
    wait_for_signal();
  });
}

void Server::Impl::begin_shutdown() {
  if (finished) return;
  // Handlers that look at their cancellation stop at their next step.
  running->cancel_all();
  if (!stop_began) stop_began = Clock::now();
  if (stopping) {
    log->warn("Stopping at once");
    force_all();
    return finish();
  }
  stopping = true;
  set_serving(false);
  log->info("Shutting down");
  beast::error_code ignored;
  acceptor.close(ignored);
  retry_timer.cancel();
  room_timer.cancel();
  std::vector<std::shared_ptr<ServedConnection>> open;
  for (auto& [_, c] : connections) open.push_back(c);
  for (auto& c : open) c->shutdown();
  if (connections.empty()) return finish();
  grace_timer.expires_after(options.shutdown_grace);
  grace_timer.async_wait([this](beast::error_code ec) {
    if (ec || finished) return;
    log->warn("Closing {} connection(s) that did not finish in time", connections.size());
    force_all();
    finish();
  });
}

void Server::Impl::force_all() {
  std::vector<std::shared_ptr<ServedConnection>> open;
  for (auto& [_, c] : connections) open.push_back(c);
  for (auto& c : open) c->force_close();
}

void Server::Impl::run_stop_steps() {
  const auto& steps = app->lifespans();
  while (started_steps > 0) {
    const auto& step = steps[--started_steps];
    try {
      if (step.stop) step.stop();
    } catch (const std::exception& e) {
      log->error("Stop step failed: {}", e.what());
      exit_status = 1;
    }
  }
}

void Server::Impl::finish() {
  if (finished) return;
  finished = true;
  stopping = true;
  grace_timer.cancel();
  beast::error_code ignored;
  signals.cancel(ignored);
  connections.clear();
  making_room = nullptr;
  run_stop_steps();
  stop_pools();
  log->info("Server stopped");
  work.reset();
  ioc.stop();
}

void Server::Impl::stop_pools() {
  // Running requests were cancelled: reports end at their next page, other
  // handlers that look at their cancellation at their next step. Both wait
  // within one bound from the stop's start.
  running->cancel_all();
  const auto deadline = stop_began.value_or(Clock::now()) + options.worker_stop_timeout;
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  const bool reports_clean = reports.stop(left());
  workers_clean = pool.stop(left()) && reports_clean;
}

Server::Server(ServerOptions options) : _impl(std::make_shared<Impl>(std::move(options))) {}

Server::~Server() {
  _impl->loop->detach();
  _impl->stop_pools();
  _impl->stop_io_threads();
  _impl->close_io_threads();
  _impl->connections.clear();
  beast::error_code ignored;
  _impl->acceptor.close(ignored);
  // Pending handlers hold sessions and sessions hold this state: free the
  // handlers so that the last session to go frees the rest.
  _impl->ioc.drop_pending();
}

void Server::bind() {
  auto& s = *_impl;
  const std::string where = s.options.address + ":" + std::to_string(s.options.port);
  beast::error_code ec;
  auto address = asio::ip::make_address(s.options.address, ec);
  if (!ec) {
    tcp::endpoint endpoint(address, s.options.port);
    s.acceptor.open(endpoint.protocol(), ec);
    if (!ec) close_on_exec(s.acceptor);
    if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(endpoint, ec);
    if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    throw std::system_error(ec, "cannot listen on " + where);
  }
}

unsigned short Server::port() const {
  beast::error_code ec;
  auto ep = _impl->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

int Server::run(const App& app) {
  auto& s = *_impl;
  s.app = &app;
  s.budget = std::make_unique<BodyBudget>(s.options.body_budget ? s.options.body_budget
                                                                : largest_body_limit(app, s.options.body_limit) +
                                                                      kBodyBudgetHeadroom);
  if (!s.acceptor.is_open()) bind();
  s.loop->set_thread(std::this_thread::get_id());
  s.work.emplace(s.ioc.get_executor());

  const auto& steps = app.lifespans();
  for (const auto& step : steps) {
    try {
      if (step.start) step.start(*s.loop);
      ++s.started_steps;
    } catch (const std::exception& e) {
      s.log->error("Start-up failed: {}", e.what());
      beast::error_code ignored;
      s.acceptor.close(ignored);
      s.run_stop_steps();
      s.finished = true;
      s.stop_pools();
      return 1;
    }
  }

  if (s.options.handle_signals) {
    s.signals.add(SIGINT);
    s.signals.add(SIGTERM);
    s.wait_for_signal();
  }
  for (auto& io : s.io_threads) io->start();
  s.accept_next();
  s.log->info("Serving on http://{}:{}", s.options.address, port());
  s.set_serving(true);

  while (true) {
    try {
      s.ioc.run();
      break;
    } catch (const std::exception& e) {
      s.log->error("Event loop task failed: {}", e.what());
    } catch (...) {
      s.log->error("Event loop task failed with an unknown error");
    }
  }
  // Every connection has ended (or was let go at the grace limit): what the
  // I/O threads still hold is freed with them.
  s.stop_io_threads();
  s.close_io_threads();
  s.set_serving(false);
  return s.exit_status;
}

void Server::stop() {
  _impl->loop->post([impl = _impl.get()] { impl->begin_shutdown(); });
}

bool Server::wait_until_serving(std::chrono::milliseconds timeout) {
  std::unique_lock lock(_impl->serving_mutex);
  return _impl->serving_changed.wait_for(lock, timeout, [&] { return _impl->serving; });
}

std::shared_ptr<EventLoop> Server::loop() const { return _impl->loop; }

bool Server::workers_stopped_cleanly() const { return _impl->workers_clean; }

Server::Counts Server::counts() const {
  const auto& c = *_impl->counters;
  Counts out;
  out.clients_gone = c.clients_gone;
  out.reports_abandoned = c.reports_abandoned;
  out.idle_closed = c.idle_closed;
  out.head_closed = c.head_closed;
  out.body_closed = c.body_closed;
  out.lingering_closed = c.lingering_closed;
  out.too_slow = c.too_slow;
  out.io_failures = c.io_failures;
  out.open = c.open;
  out.refused = c.refused;
  out.most_open = c.most_open;
  out.ws_refused = c.ws_refused;
  out.requests_cancelled = c.requests_cancelled;
  return out;
}

std::size_t Server::connection_limit() const { return _impl->connection_limit; }
std::size_t Server::ws_sessions_per_account() const { return _impl->ws_quota->per_account; }
std::size_t Server::ws_sessions_per_address() const { return _impl->ws_quota->per_address; }

bool Server::_submit_report(std::function<void()> job) { return _impl->reports.submit(std::move(job)); }

void Server::_inject_io_fault(std::function<void(const Request&)> fault) {
  using Fault = const std::function<void(const Request&)>;
  _impl->io_fault.store(fault ? std::make_shared<Fault>(std::move(fault)) : nullptr);
}

std::size_t Server::_bodies_held() const { return _impl->budget ? _impl->budget->held() : 0; }

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
      get_logger("korvane.http")->warn("Cannot raise the descriptor limit: {}", std::strerror(errno));
  }
  return descriptor_limit();
}

}  // namespace korvane::web
