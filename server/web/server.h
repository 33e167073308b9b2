#pragma once
// The HTTP/1.1 and WebSocket server: one event-loop thread accepts, runs the
// WebSocket connections and the server's own state; a few I/O threads carry
// the HTTP connections; route handlers run on a worker pool and hand their
// answer back to the connection's thread. What is let in and what is closed
// for room is admission's (web/admission.h). Report routes run on an executor
// of their own, so that they never hold up other routes or live video, and
// are abandoned when their client has gone. Open connections are capped
// below the descriptor limit; at the cap a new one is taken only after
// another has closed. The stop cancels every request still running.
//
//   Server server({.address = "0.0.0.0", .port = 25025, .handle_signals = true});
//   server.bind();          // throws when the port is taken
//   return server.run(app); // start steps, serve until Ctrl+C, stop steps
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "web/event_loop.h"
#include "web/router.h"

namespace korvane::web {

struct ServerOptions {
  std::string address = "0.0.0.0";
  unsigned short port = 25025;  // 0: any free port (see port())
  std::size_t workers = 8;
  // Threads of the report executor (RouteOptions::report); 0: half the
  // cores, at least one. Reports beyond them queue.
  std::size_t report_threads = 0;
  // Open connections (HTTP and WebSocket) at most; 0: three quarters of the
  // descriptor limit, the rest is kept for storage, files and cameras. A
  // connection holds its place until its socket is closed, a gentle close
  // after its last answer included. At the limit a new connection is taken
  // only once another has closed for it: one closing gently (its close is
  // cut short), else the kept-alive one idle longest past idle_grace, else
  // the oldest request still arriving (head or body). When none is
  // closable but an idle one will be past its grace, the new one waits for
  // that; otherwise it is closed at once.
  std::size_t max_connections = 0;
  // A kept-alive connection idle for less is never closed for room: a
  // client between two requests keeps its connection.
  std::chrono::milliseconds idle_grace{1000};
  // WebSocket sessions one account (as its endpoint names it) may hold, and
  // one client address; 0: a quarter and a half of the connection limit.
  // Openings beyond are refused before the handshake.
  std::size_t ws_sessions_per_account = 0;
  std::size_t ws_sessions_per_address = 0;
  // Threads that read requests and write answers (at least one): one thread
  // alone tops out at about one core's worth of small requests.
  std::size_t io_threads = 4;
  std::chrono::milliseconds keep_alive_timeout{5000};  // idle keep-alive connection
  std::chrono::milliseconds request_timeout{30000};    // rest of a request, or one answer's write
  // An idle WebSocket is pinged after this long and closed when nothing
  // comes back within as long again.
  std::chrono::milliseconds ws_ping_interval{20000};
  std::chrono::milliseconds shutdown_grace{5000};  // for open requests at stop
  // From the stop's start, for the handlers still running on the workers
  // and the report executor (their requests are cancelled at once).
  std::chrono::milliseconds worker_stop_timeout{10000};
  // While a report renders its connection is watched for the client's
  // close: bytes of a next request are kept up to this many; once nothing
  // more can be read, the close is looked for this often.
  std::size_t early_request_limit = 64 * 1024;
  std::chrono::milliseconds close_check_interval{100};
  std::size_t header_limit = 16 * 1024;
  // The body limit of a route that sets none (RouteOptions::body_limit).
  std::size_t body_limit = 64 * 1024;
  // Bytes of request bodies held at once, over every connection; a body
  // beyond answers 503 with Retry-After. 0: the largest route limit and
  // 64 MiB more for every other body.
  std::size_t body_budget = 0;
  // Once a body has begun, at least this many bytes per second must keep
  // arriving, measured over each window; a slower one answers 408.
  std::size_t body_min_rate = 1024;
  std::chrono::milliseconds body_rate_window{5000};
  std::size_t ws_message_limit = 1024 * 1024;
  bool handle_signals = false;  // SIGINT and SIGTERM stop the server
  bool access_log = true;       // one line per answer, never the query string
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the port; throws std::system_error when it cannot.
  void bind();
  unsigned short port() const;

  // Binds when not yet bound, runs the app's start steps, serves it until
  // stop() or a signal, closes every connection, runs the stop steps.
  // Returns 0 after a clean stop, 1 when a start or stop step failed. Call
  // once; the calling thread is the event loop; app must outlive the server.
  int run(const App& app);
  // Any thread; cancels every running request (Request::cancel), then
  // waits for open requests. A second call skips the wait.
  void stop();

  // Until run() returns; for tests.
  bool wait_until_serving(std::chrono::milliseconds timeout);
  std::shared_ptr<EventLoop> loop() const;
  // False when a worker was still busy after the stop's bounded wait.
  bool workers_stopped_cleanly() const;

  // What the server did so far (for tests and benchmarks).
  struct Counts {
    std::int64_t clients_gone = 0;        // report clients seen closing before their answer
    std::int64_t reports_abandoned = 0;   // reports stopped, or never started, for that
    std::int64_t idle_closed = 0;         // idle connections closed at the connection limit
    std::int64_t head_closed = 0;         // the same, still sending their request head
    std::int64_t body_closed = 0;         // the same, still sending their request body
    std::int64_t lingering_closed = 0;    // the same, closing gently after their last answer
    std::int64_t too_slow = 0;            // bodies that arrived below the minimum rate (408)
    std::int64_t io_failures = 0;         // connections whose I/O step failed (500, then closed)
    std::int64_t open = 0;                // connections open now
    std::int64_t refused = 0;             // new connections closed at the limit, none closable
    std::int64_t most_open = 0;           // the most connections open at one time
    std::int64_t ws_refused = 0;          // WebSocket openings beyond their account's or address's share
    std::int64_t requests_cancelled = 0;  // requests stopped, or never started, for the server's stop
  };
  Counts counts() const;
  // The connection limit in force: the option, or three quarters of the
  // descriptor limit as it stood when the server was made.
  std::size_t connection_limit() const;
  // The WebSocket sessions one account, and one client address, may hold.
  std::size_t ws_sessions_per_account() const;
  std::size_t ws_sessions_per_address() const;

  struct Impl;

 private:
  friend class ServerProbe;
  // Queues a job on the report executor, as a report route would.
  bool _submit_report(std::function<void()> job);
  // Runs on the connection's thread for every request head, as a step of
  // the I/O that may fail would.
  void _inject_io_fault(std::function<void(const Request&)> fault);
  // Bytes of request bodies held now.
  std::size_t _bodies_held() const;

  std::shared_ptr<Impl> _impl;
};

// Raises the soft limit of open descriptors to the hard one, once at start;
// the limit then in force.
std::size_t raise_descriptor_limit();

}  // namespace korvane::web
