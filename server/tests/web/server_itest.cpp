// The HTTP layer on a real loopback port with real clients: routing answers,
// validation, cross-origin headers, keep-alive, downloads, the worker hand-off,
// the report executor, the connection limit, start and stop steps, and
// WebSocket sessions seen by an independent client.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

#include "support/log_capture.h"
#include "support/server_probe.h"
#include "support/loopback_socket.h"
#include "support/test_support.h"
#include "support/web_support.h"
#include "utils/logging.h"
#include "web/websocket.h"

namespace korvane::web {
namespace {

using korvane::testing::MostAcceptedConnections;
using korvane::testing::eventually;
using korvane::testing::HttpClient;
using korvane::testing::LogCapture;
using korvane::testing::run_command;
using korvane::testing::run_ws_client;
using korvane::testing::TempDir;
using korvane::testing::TestServer;

// A one-shot signal between threads.
class Flag {
 public:
  // The state is kept in _set and never cleared, so a signal that comes before anyone waits is not
  // lost, and all later waits return at once. A test that needs a second round needs a fresh Flag.
  void set() {
    std::lock_guard lock(m_);
    _set = true;
    _cv.notify_all();
  }
  // Returns true once the flag is set and false when the timeout passes first. The predicate
  // absorbs spurious wakeups. Tests assert on the result, while handlers ignore it, so a handler
  // nobody releases goes on after ten seconds instead of hanging the run.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(m_);
    return _cv.wait_for(lock, timeout, [&] { return _set; });
  }

 private:
  std::mutex m_;
  std::condition_variable _cv;
  bool _set = false;
};

// Shared between the handlers, which hold it by reference on server threads, and the test thread
// that steers them. It must outlive the server built on it.
struct Probe {
  Flag waiting;   // /wait has started
  Flag release;   // lets /wait finish
  Flag ws_open;
  Flag ws_closed;
  // Written by the echo endpoint's on_open under m. Holding the shared pointer keeps the session
  // object alive after its client has gone, so a test can still ask it whether it is open.
  std::shared_ptr<WebSocketSession> last_session;
  std::mutex m;
  // /report: three pages, held after the first until report_next.
  std::atomic<int> reports_started{0};
  // Adds up over every report served with this Probe: one abandoned after its first page and one
  // finished leave 1 + 3 = 4.
  std::atomic<int> report_pages{0};
  Flag report_on_page;
  // Set once, it lets through every report, including those that start later. Only reports begun
  // before that are held on their first page.
  Flag report_next;
  // /long: runs until its request is cancelled, as a bulk import does.
  std::atomic<int> long_started{0};
};

// A plain connection to the server that sends what it is given and nothing
// more; closed with the object or by close().
class RawConnection {
 public:
  // Connects synchronously and throws on failure. A connect can succeed while the connection still
  // sits in the listen backlog, so a constructed object does not prove that the server has
  // accepted it.
  explicit RawConnection(unsigned short port) : _socket(_io) {
    _socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }
  // Blocks until all bytes are handed to the kernel and throws when the connection is broken. The
  // slow-body test relies on that exception to end its sender.
  void send(const std::string& bytes) { boost::asio::write(_socket, boost::asio::buffer(bytes)); }
  void close() {
    boost::system::error_code ignored;
    _socket.close(ignored);
  }
  // Shuts the sending side only: the answers can still come.
  void shut_sending() { ::shutdown(_socket.native_handle(), SHUT_WR); }
  // Everything until the server closes (or the timeout passes: closed()
  // then tells which).
  std::string read_all(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    // The receive timeout is split into whole seconds and the rest in microseconds: 3000 ms gives
    // 3 s and 0 us, 500 ms gives 0 s and 500000 us. It bounds each recv, not the whole read, so
    // every chunk that arrives starts the wait anew.
    const auto ms = within.count();
    timeval timeout{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    ::setsockopt(_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(_socket.native_handle(), buf, sizeof buf, 0)) > 0) out.append(buf, n);
    // An orderly end (0) and a reset both count as closed, because a server that closes with
    // unread request bytes may cause a reset. A timeout leaves n negative with another errno, so
    // closed() stays false.
    _closed = n == 0 || (n < 0 && errno == ECONNRESET);
    return out;
  }
  bool closed() const { return _closed; }

 private:
  // Never run: the socket is only used with blocking calls. It is declared first because the
  // socket is built on it and has to be destroyed before it.
  boost::asio::io_context _io;
  boost::asio::ip::tcp::socket _socket;
  bool _closed = false;
};

// Builds the routes every fixture test uses. The handlers keep a reference to the probe but their
// own copy of the file path, so only the probe's lifetime has to cover the server's.
App make_app(Probe& probe, const std::filesystem::path& file) {
  App app("Test", "0");
  app.allow_cross_origin();

  Router items("/items");
  // An absent limit becomes 10, and a given one must be at least 1. Unknown query parameters such
  // as other=x are ignored.
  items.get("/{item_id}",
            {.path = Model().field("item_id", Type::integer()),
             .query = Model().field("limit", Type::integer().ge(1), 10)},
            [](Request& r) {
              Json body = Json::object();
              body["item_id"] = r.path_params["item_id"];
              body["limit"] = r.query["limit"];
              return Response::json(body);
            });
  app.include(items);

  Router misc;
  // The plate is matched as one segment before it is decoded, so AB%2F12%20X reaches the handler
  // as "AB/12 X" and its slash does not split the path.
  misc.get("/plates/{plate}", [](Request& r) { return Response::json({{"plate", r.path_params["plate"]}}); });
  // Registered with the trailing slash, so that a request for /export exercises the redirect that
  // adds one. /items/5/ exercises the redirect that drops one.
  misc.post("/export/", [](Request&) { return Response::json({{"exported", true}}); });
  // The return type is spelled out because a lambda that only throws would otherwise be deduced to
  // return void.
  misc.get("/boom", [](Request&) -> Response { throw std::runtime_error("handler broke"); });
  misc.get("/dup", [](Request&) { return Response::text("first"); });
  misc.post("/things",
            {.body = Model()
                         .field("name", Type::string().min_length(1))
                         .field("size", Type::integer().le(10), 1)},
            [](Request& r) { return Response::json(r.body.json(), 201); });
  // Admits only "Authorization: Bearer good".
  misc.post("/guarded",
            {.guard =
                 [](const Request& r) -> std::string {
                   // An absent header is compared as an empty string, so it is refused just like a
                   // wrong token. The string returned on success is what the handler reads back as
                   // r.current_user.
                   if (r.header("Authorization").value_or("") != "Bearer good") throw HttpError(401, "Invalid token");
                   return "someone";
                 }},
            [](Request& r) { return Response::json({{"user", r.current_user}, {"bytes", r.body_text.size()}}); });
  // The route's own limit is inclusive: a body of 100 bytes is taken and one of 101 answers 413.
  misc.post("/small", {.body_limit = 100}, [](Request& r) { return Response::json({{"bytes", r.body_text.size()}}); });
  misc.get("/file", [file](Request&) { return Response::file_download(file, "application/pdf", "weird name?.pdf"); });
  misc.get("/missing-file",
           [](Request&) { return Response::file_download("/nonexistent/report.pdf", "application/pdf", "r.pdf"); });
  misc.get("/wait", [&probe](Request&) {
    // Signalled before blocking, so a test that has seen it knows a worker is really occupied.
    probe.waiting.set();
    probe.release.wait();
    return Response::text("waited");
  });
  misc.get("/release", [&probe](Request&) {
    probe.release.set();
    return Response::text("released");
  });
  // Marked as a report, so it runs on the report threads and not on the workers that serve the
  // plain routes.
  misc.get("/report", {.report = true}, [&probe](Request& r) {
    ++probe.reports_started;
    for (int page = 1; page <= 3; ++page) {
      // Checked before the page is counted, so a report cancelled while held on page one leaves
      // report_pages at 1. This check is the only point where it can be abandoned, hence tests
      // cancel first and turn the page afterwards.
      r.cancel.check();
      ++probe.report_pages;
      if (page == 1) {
        probe.report_on_page.set();
        probe.report_next.wait();
      }
    }
    return Response::text("3 pages");
  });
  misc.get("/long", [&probe](Request& r) {
    // Counted on entry, so a test can wait until the handler occupies its worker before it stops
    // the server.
    ++probe.long_started;
    // Checks its cancellation between steps; gives up on its own only so
    // that a test of a server that never cancels it ends.
    for (int step = 0; step < 3000; ++step) {
      // With 3000 steps of 10 ms the handler would otherwise last at least 30 seconds, far longer
      // than the tests wait, so an early end can only come from here.
      r.cancel.check();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Response::text("never cancelled");
  });

  WebSocketHandlers echo;
  echo.on_open = [&probe](const std::shared_ptr<WebSocketSession>& s) {
    {
      // The lock covers only the assignment and is released before sending, so no session call is
      // made while the mutex is held.
      std::lock_guard lock(probe.m);
      probe.last_session = s;
    }
    s->send_text("hello");
    // Set last, so that whoever has waited for ws_open finds last_session stored and the greeting
    // already handed to the session.
    probe.ws_open.set();
  };
  echo.on_message = [](const std::shared_ptr<WebSocketSession>& s, std::string text, bool) { s->send_text(text); };
  echo.on_close = [&probe](const std::shared_ptr<WebSocketSession>&) { probe.ws_closed.set(); };
  misc.websocket("/ws/echo", {}, [echo](Request&) { return echo; });
  // An empty optional refuses the opening: the client gets a 403 in place of the handshake, and no
  // session starts.
  misc.websocket("/ws/refuse", {}, [](Request&) { return std::optional<WebSocketHandlers>(); });
  // Its "account" query parameter stands for the account a real endpoint
  // finds from the client's token.
  misc.websocket("/ws/items/{id}", {.path = Model().field("id", Type::integer())}, [](Request& r) {
    // No callbacks are set, so the endpoint accepts and then stays silent. Clients that only look
    // at the handshake, the pings or the session limits see no other messages.
    return WebSocketHandlers{.account = query_parameter(r.query_string, "account")};
  });

  WebSocketHandlers burst{.on_open = [](const std::shared_ptr<WebSocketSession>& s) {
    // Four threads queue at once; each thread's messages keep their order.
    for (int t = 0; t < 4; ++t)
      std::thread([s, t] {
        // 4 threads of 50 messages make 200 in all, each labelled like "t2-17". The detached
        // threads hold the session by shared pointer, so it stays alive until their last send
        // returns.
        for (int k = 0; k < 50; ++k) s->send_text("t" + std::to_string(t) + "-" + std::to_string(k));
      }).detach();
  }};
  misc.websocket("/ws/burst", {}, [burst](Request&) { return burst; });

  // Each message is sent from the previous one's completion, as a paced
  // sender does.
  struct Chain {
    // Each completion starts the next send, so at most one message of the chain is outstanding.
    // The messages run from c0 to c29: k = 30 ends the chain, and so does a send reported as not
    // sent.
    static void send(const std::shared_ptr<WebSocketSession>& s, int k) {
      if (k == 30) return;
      s->send_text("c" + std::to_string(k), [s, k](bool sent) {
        if (sent) send(s, k + 1);
      });
    }
  };
  WebSocketHandlers chain{.on_open = [](const std::shared_ptr<WebSocketSession>& s) { Chain::send(s, 0); }};
  misc.websocket("/ws/chain", {}, [chain](Request&) { return chain; });
  app.include(misc);

  Router second;
  // A second handler for a path the earlier router already serves. The first one included wins,
  // which the routing table checks with /dup.
  second.get("/dup", [](Request&) { return Response::text("second"); });
  app.include(second);
  return app;
}

class ServerTest : public ::testing::Test {
 protected:
  // Options are fixed at construction, so a test that changes them does so before calling this.
  // Each call writes the 100000-byte download file first, then replaces the server with one on a
  // fresh app.
  void start(ServerOptions options = TestServer::quiet_options()) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before any request can read it.
    std::ofstream(_file) << std::string(100000, 'x');
    _server = std::make_unique<TestServer>(make_app(_probe, _file), options);
  }
  // At most `limit` open connections; idle ones are kept a minute, so that
  // only the limit closes them, and have no grace before it may.
  Server& start_capped(std::size_t limit) {
    auto options = TestServer::quiet_options();
    options.max_connections = limit;
    options.keep_alive_timeout = std::chrono::seconds(60);
    options.idle_grace = std::chrono::milliseconds(0);
    start(options);
    // The reference is valid only as long as _server holds this TestServer.
    return _server->server();
  }
  unsigned short port() const { return _server->port(); }

  // Declaration order matters here: _file is initialised from _tmp, and the directory has to
  // outlast the server that serves from it.
  TempDir _tmp;
  std::filesystem::path _file = _tmp / "report.bin";
  Probe _probe;
  // Declared last so that it is destroyed first: handlers still running during shutdown use _probe
  // and the file.
  std::unique_ptr<TestServer> _server;
};

TEST_F(ServerTest, RoutingAnswers) {
  start();
  HttpClient client(port());
  // Redirects carry an absolute Location, so the expected values need the port picked for this
  // run.
  const std::string base = "http://127.0.0.1:" + std::to_string(port());
  // An empty body or location means that it is not compared, not that it must be empty.
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    std::string body;  // exact body, when not empty
    std::string location;
  };
  const Case cases[] = {
      {"GET", "/items/5", 200, R"({"item_id":5,"limit":10})", ""},
      {"GET", "/items/5?limit=3&other=x", 200, R"({"item_id":5,"limit":3})", ""},
      {"GET", "/items/abc", 422,
       R"({"detail":[{"type":"int_parsing","loc":["path","item_id"],"msg":"Input should be a valid integer, unable to parse string as an integer","input":"abc"}]})",
       ""},
      {"GET", "/items/x?limit=0", 422,
       R"({"detail":[{"type":"int_parsing","loc":["path","item_id"],"msg":"Input should be a valid integer, unable to parse string as an integer","input":"x"},{"type":"greater_than_equal","loc":["query","limit"],"msg":"Input should be greater than or equal to 1","input":"0"}]})",
       ""},
      {"GET", "/plates/AB%2F12%20X", 200, R"({"plate":"AB/12 X"})", ""},
      {"GET", "/nothing", 404, R"({"detail":"Not Found"})", ""},
      {"DELETE", "/items/5", 405, R"({"detail":"Method Not Allowed"})", ""},
      {"GET", "/items/5/?limit=3", 307, "", base + "/items/5?limit=3"},
      {"POST", "/export?x=1", 307, "", base + "/export/?x=1"},
      {"GET", "/dup", 200, "first", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto r = client.request(c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    if (!c.location.empty()) {
      EXPECT_EQ(r.header("Location").value_or(""), c.location);
    }
  }
  // Only GET is registered for the path. HEAD is offered along with it.
  EXPECT_EQ(client.request("DELETE", "/items/5").header("Allow").value_or(""), "GET, HEAD");
  // Every answer above, including the 404, 405, 422 and the redirects, left the connection usable,
  // so the client never had to open a second one.
  EXPECT_EQ(client.connections_opened(), 1);
}

TEST_F(ServerTest, HeadAnswersLikeGetWithoutBody) {
  start();
  HttpClient client(port());
  auto get = client.get("/file");
  auto head = client.request("HEAD", "/file");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  // HEAD reports the length the GET body would have, 100000 here, although it sends none of it.
  EXPECT_EQ(head.header("Content-Length"), get.header("Content-Length"));
}

TEST_F(ServerTest, UncaughtErrorAnswers500AndTheServerKeepsServing) {
  start();
  HttpClient client(port());
  auto r = client.get("/boom");
  EXPECT_EQ(r.status, 500);
  // An exception from a handler answers with fixed plain text, so the exception's own "handler
  // broke" does not reach the client.
  EXPECT_EQ(r.body, "Internal Server Error");
  EXPECT_EQ(r.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_EQ(client.get("/items/1").status, 200);
  EXPECT_EQ(client.connections_opened(), 1);
}

TEST_F(ServerTest, BodyValidationAnswers422BeforeTheHandler) {
  start();
  HttpClient client(port());
  struct Case {
    const char* body;
    const char* expected;
  };
  // Each case fails at a different stage: no body, broken JSON, JSON of the wrong kind, then
  // fields out of range. The broken text is 9 characters long, so its error is placed at offset 9,
  // where the value should have begun. The last case shows that all field errors are gathered in
  // one answer.
  const Case cases[] = {
      {"", R"({"detail":[{"type":"missing","loc":["body"],"msg":"Field required","input":null}]})"},
      {R"({"name": )", R"({"detail":[{"type":"json_invalid","loc":["body",9],"msg":"JSON decode error","input":{}}]})"},
      {"[1,2]",
       R"({"detail":[{"type":"model_attributes_type","loc":["body"],"msg":"Input should be a valid dictionary or object to extract fields from","input":[1,2]}]})"},
      {R"({"name":"","size":11})",
       R"({"detail":[{"type":"string_too_short","loc":["body","name"],"msg":"String should have at least 1 character","input":""},{"type":"less_than_equal","loc":["body","size"],"msg":"Input should be less than or equal to 10","input":11}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = client.post("/things", c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.body, c.expected);
  }
  // Validation also shapes what the handler sees: the unknown key is dropped, the absent size
  // becomes 1, and the body is parsed without a Content-Type given here.
  auto ok = client.post("/things", R"({"name":"a","extra":true})");
  EXPECT_EQ(ok.status, 201);
  EXPECT_EQ(ok.body, R"({"name":"a","size":1})");
}

TEST_F(ServerTest, CrossOriginRequestsAreOpenWithoutCredentials) {
  start();
  HttpClient client(port());
  // A preflight is answered before routing, even for a path nothing serves.
  auto pre = client.request("OPTIONS", "/api/logs/query", "",
                            {{"Origin", "http://elsewhere.example"},
                             {"Access-Control-Request-Method", "POST"},
                             {"Access-Control-Request-Headers", "Authorization, Content-Type"}});
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin").value_or(""), "*");
  EXPECT_NE(pre.header("Access-Control-Allow-Methods").value_or("").find("POST"), std::string::npos);
  // The requested header names are echoed back, not answered with a wildcard.
  EXPECT_EQ(pre.header("Access-Control-Allow-Headers").value_or(""), "Authorization, Content-Type");
  EXPECT_FALSE(pre.header("Access-Control-Allow-Credentials"));

  // A success, an unrouted path and a throwing handler: error answers need the header too, or a
  // browser would hide them from the calling page.
  for (const char* target : {"/items/1", "/nothing", "/boom"}) {
    auto r = client.get(target, {{"Origin", "http://elsewhere.example"}});
    EXPECT_EQ(r.header("Access-Control-Allow-Origin").value_or(""), "*") << target;
    EXPECT_FALSE(r.header("Access-Control-Allow-Credentials")) << target;
  }
  // Without an Origin header the request is not a cross-origin one, and the header is left out.
  EXPECT_FALSE(client.get("/items/1").header("Access-Control-Allow-Origin"));
}

TEST_F(ServerTest, IdleKeepAliveConnectionIsClosed) {
  auto options = TestServer::quiet_options();
  // Long enough for the second request to reuse the connection, and short enough for the idle
  // close to come well within the five seconds allowed below.
  options.keep_alive_timeout = std::chrono::milliseconds(300);
  start(options);
  HttpClient client(port());
  EXPECT_EQ(client.get("/items/1").status, 200);
  EXPECT_EQ(client.get("/items/2").status, 200);
  EXPECT_EQ(client.connections_opened(), 1);
  EXPECT_TRUE(client.closed_by_server(std::chrono::seconds(5)));
}

TEST_F(ServerTest, FilesAreStreamedAsDownloads) {
  start();
  HttpClient client(port());
  auto r = client.get("/file");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::string(100000, 'x'));
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/pdf");
  EXPECT_EQ(r.header("Content-Length").value_or(""), "100000");
  // The space and the question mark of "weird name?.pdf" are each replaced by an underscore, so
  // the quoted header value stays plain.
  EXPECT_EQ(r.header("Content-Disposition").value_or(""), R"(attachment; filename="weird_name_.pdf")");
  // A file that cannot be opened is reported as a 500 instead of a 200 with an empty or cut-off
  // body.
  EXPECT_EQ(client.get("/missing-file").status, 500);
}

TEST_F(ServerTest, HandlersRunOffTheEventLoop) {
  start();
  // /wait blocks its worker until /release has been answered; were handlers
  // run on the loop, /release could never be served.
  auto waiting = std::async(std::launch::async, [&] { return HttpClient(port()).get("/wait"); });
  // /release must not be sent before /wait is blocking: its flag would stay set, /wait would pass
  // straight through, and the test would prove nothing.
  ASSERT_TRUE(_probe.waiting.wait());
  HttpClient other(port());
  EXPECT_EQ(other.get("/release").body, "released");
  EXPECT_EQ(waiting.get().body, "waited");
}

TEST_F(ServerTest, PlainRoutesAndWebSocketsAnswerWhileEveryReportThreadIsBusy) {
  auto options = TestServer::quiet_options();
  // Two workers and two report threads against three reports: both report threads are taken and
  // the third report has to queue.
  options.workers = 2;
  options.report_threads = 2;
  start(options);
  std::vector<std::future<korvane::testing::HttpReply>> reports;
  for (int i = 0; i < 3; ++i)
    reports.push_back(std::async(std::launch::async, [&] { return HttpClient(port()).get("/report"); }));
  ASSERT_TRUE(eventually([&] { return _probe.reports_started == 2; }));

  // More requests than workers, each answered while both report threads
  // hold their reports and the third report queues.
  HttpClient plain(port());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(plain.get("/items/" + std::to_string(i)).status, 200);
  EXPECT_EQ(run_ws_client({"status", _server->url("/ws/items/7", "ws")}).output, "open\n");
  // Still two, so the queued report was not moved to a worker while the plain requests were
  // served.
  EXPECT_EQ(_probe.reports_started, 2);

  // One set is enough for all three: the two held reports go on, and the third finds the flag
  // already set when it gets its thread.
  _probe.report_next.set();
  for (auto& r : reports) EXPECT_EQ(r.get().body, "3 pages");
  EXPECT_EQ(_probe.reports_started, 3);
}

TEST_F(ServerTest, AReportWhoseClientLeavesIsAbandonedAtItsNextPage) {
  auto options = TestServer::quiet_options();
  options.report_threads = 1;
  start(options);
  Server& server = _server->server();
  RawConnection leaving(port());
  leaving.send("GET /report HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(_probe.report_on_page.wait());
  leaving.close();
  // The server must have noticed the departure before the page is turned, otherwise the report
  // could pass its next check and render on.
  ASSERT_TRUE(eventually([&] { return server.counts().clients_gone == 1; }));

  _probe.report_next.set();
  ASSERT_TRUE(eventually([&] { return server.counts().reports_abandoned == 1; }));
  EXPECT_EQ(_probe.report_pages, 1);
  // Its thread is free again, and a report whose client stays is finished.
  EXPECT_EQ(HttpClient(port()).get("/report").body, "3 pages");
  // One page from the abandoned report plus three from this one. The second is not held, because
  // report_next is still set.
  EXPECT_EQ(_probe.report_pages, 4);
  EXPECT_EQ(server.counts().reports_abandoned, 1);
}

TEST_F(ServerTest, AtTheConnectionLimitTheConnectionIdleLongestMakesRoom) {
  LogCapture log("korvane.http");
  Server& server = start_capped(8);
  EXPECT_EQ(server.connection_limit(), 8u);

  std::vector<std::unique_ptr<HttpClient>> idle;
  // A completed request on each makes all eight idle keep-alive connections, in a known order of
  // age.
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<HttpClient>(port()));
    ASSERT_EQ(idle.back()->get("/items/1").status, 200);
  }
  // Four that never send a byte, then a client with a request: each new
  // connection closes one idle connection, and the client is answered.
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<RawConnection>(port()));
  HttpClient late(port());
  EXPECT_EQ(late.get("/items/2").status, 200);
  // Twelve connections came in while the limit was reached or about to be: the first eight filled
  // it, and the four silent ones and the late client each needed a place, which makes five
  // closings.
  EXPECT_TRUE(eventually([&] { return server.counts().idle_closed == 5; }));
  EXPECT_EQ(server.counts().refused, 0);
  EXPECT_TRUE(idle.front()->closed_by_server(std::chrono::seconds(5)));

  // Five connections met the limit, but the condition is logged once, so a flood cannot fill the
  // log.
  EXPECT_EQ(log.count("Open connections reached the limit of 8: each new one now waits for another to close "
                      "for it (one closing, one idle past its grace, else the oldest request still arriving), or "
                      "is refused when none can"),
            1)
      << log.text();
}

TEST_F(ServerTest, CurlBodiesWithExpectContinueAndTheBodyLimit) {
  auto options = TestServer::quiet_options();
  options.body_limit = 64 * 1024;
  start(options);
  const std::string url = _server->url("/things");
  // About 20 KB stays under the 64 KB limit set above. The output format starts with a newline, so
  // the status code always stands on the last line, whatever the body holds.
  auto ok = run_command({"/usr/bin/curl", "-s", "-H", "Expect: 100-continue", "-H", "Content-Type: application/json",
                         "--data", R"({"name":")" + std::string(20000, 'n') + R"("})", "-w", "\n%{http_code}", url});
  auto lines = ok.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "201");
  // 100 KB is 102400 bytes against a limit of 65536.
  auto big = run_command({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--data",
                          std::string(100 * 1024, 'b'), url});
  EXPECT_EQ(big.output, "413");
}

TEST_F(ServerTest, LogLinesNeverShowQueryStringsOrCredentials) {
  LogCapture log("korvane.http");
  auto options = TestServer::quiet_options();
  options.access_log = true;
  start(options);
  HttpClient client(port());
  // Four markers travel by different ways: a query string, an Authorization header, the query of a
  // request whose handler throws, and that of a refused WebSocket opening.
  client.get("/items/5?token=SECRET1", {{"Authorization", "Bearer SECRET2"}});
  client.get("/boom?token=SECRET3");
  auto ws = run_ws_client({"status", _server->url("/ws/refuse?token=SECRET4", "ws")});
  EXPECT_EQ(ws.output, "refused 403\n");
  // Stopped before the log is read, so that lines written as requests finish are in it.
  _server->stop();

  const std::string all = log.text();
  // These two show that the requests were logged at all. Without them, an empty log would satisfy
  // the check for SECRET.
  EXPECT_NE(all.find("\"GET /items/5 HTTP/1.1\" 200"), std::string::npos) << all;
  EXPECT_NE(all.find("\"WebSocket /ws/refuse\" 403"), std::string::npos) << all;
  EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
}

TEST(ServerLifespan, StartStepsBeforeServingStopStepsAfterInReverse) {
  std::vector<std::string> events;
  std::mutex m;
  auto record = [&](std::string e) {
    // Steps, posted work and handlers can record from different threads, so the list is guarded.
    // It is read without the lock only after the server is gone.
    std::lock_guard lock(m);
    events.push_back(std::move(e));
  };
  App app("Test", "0");
  app.add_lifespan({[&](EventLoop& loop) {
                      record("start 1");
                      // Work posted from a start step runs only once the loop does, which is after
                      // all start steps. That is why its entry follows "start 2" in the expected
                      // list.
                      loop.post([&] { record("posted from start"); });
                    },
                    [&] { record("stop 1"); }});
  app.add_lifespan({[&](EventLoop&) { record("start 2"); }, [&] { record("stop 2"); }});
  app.include(Router().get("/", [&](Request&) {
    record("request");
    return Response::text("ok");
  }));
  {
    TestServer server(std::move(app));
    EXPECT_EQ(HttpClient(server.port()).get("/").body, "ok");
    EXPECT_EQ(server.stop(), 0);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"start 1", "start 2", "posted from start", "request", "stop 2",
                                              "stop 1"}));
}

TEST(ServerLifespan, FailedStartStepEndsWithStatus1AndUndoesTheEarlierOnes) {
  std::vector<std::string> events;
  App app("Test", "0");
  app.add_lifespan({[&](EventLoop&) { events.push_back("start 1"); }, [&] { events.push_back("stop 1"); }});
  app.add_lifespan({[&](EventLoop&) -> void { throw std::runtime_error("cannot start"); },
                    [&] { events.push_back("stop 2"); }});
  app.add_lifespan({[&](EventLoop&) { events.push_back("start 3"); }, [&] { events.push_back("stop 3"); }});
  Server server(TestServer::quiet_options());
  // Binding apart from running makes the port known beforehand, so it can be tried again after
  // run() has returned. run() blocks on this thread, so the steps can push to events without a
  // mutex.
  server.bind();
  const auto port = server.port();
  EXPECT_EQ(server.run(app), 1);
  // Only steps that completed are undone: the failing step's own stop is not called, and the third
  // step is never started.
  EXPECT_EQ(events, (std::vector<std::string>{"start 1", "stop 1"}));
  // The port is closed again.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  // Any error will do: the point is that nothing listens on the port after the failed start.
  EXPECT_TRUE(ec);
}

TEST_F(ServerTest, StopLetsARunningRequestFinishThenEnds) {
  start();
  auto waiting = std::async(std::launch::async, [&] { return HttpClient(port()).get("/wait"); });
  ASSERT_TRUE(_probe.waiting.wait());
  // This only asks for the stop and returns while /wait is still held. The call at the end of the
  // test waits for the server to finish and yields its exit status.
  _server->server().stop();
  // Once the port is closed, shutdown has begun; only then let /wait finish.
  for (int i = 0; i < 500; ++i) {
    // Each attempt uses a new socket, up to 500 times 10 ms apart, and the first failed connect
    // means the listener is gone.
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket probe(ioc);
    boost::system::error_code ec;
    probe.connect({boost::asio::ip::make_address("127.0.0.1"), port()}, ec);
    if (ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  _probe.release.set();
  auto reply = waiting.get();
  EXPECT_EQ(reply.body, "waited");
  // A request finished during shutdown is answered in full but told that its connection will not
  // be kept.
  EXPECT_EQ(reply.header("Connection").value_or(""), "close");
  EXPECT_EQ(_server->stop(), 0);
}

TEST_F(ServerTest, WebSocketRefusalsAre403BeforeTheHandshake) {
  start();
  const std::pair<const char*, const char*> cases[] = {
      {"/ws/refuse", "refused 403\n"},
      {"/ws/nowhere", "refused 403\n"},
      {"/ws/items/abc", "refused 403\n"},
      {"/ws/items/7", "open\n"},
  };
  // A refusing endpoint, an unknown path and an id that fails validation look the same to the
  // client. The valid id 7 shows that /ws/items itself does accept.
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(run_ws_client({"status", _server->url(path, "ws")}).output, expected) << path;
  }
  // Plain HTTP does not reach a WebSocket endpoint.
  EXPECT_EQ(HttpClient(port()).get("/ws/echo").status, 404);
}

TEST_F(ServerTest, WebSocketMessagesBothWays) {
  start();
  // Three messages are expected: the greeting and one echo for each of the two texts sent.
  auto r = run_ws_client({"recv", _server->url("/ws/echo", "ws"), "3", "one", "two"});
  EXPECT_EQ(r.output, "hello\none\ntwo\n");
  // The client has gone: the session noticed, and sends are refused.
  ASSERT_TRUE(_probe.ws_closed.wait());
  std::lock_guard lock(_probe.m);
  EXPECT_FALSE(_probe.last_session->is_open());
  EXPECT_FALSE(_probe.last_session->send_text("late"));
}

TEST_F(ServerTest, WebSocketSendsFromManyThreadsAllArriveInOrderPerThread) {
  start();
  auto r = run_ws_client({"recv", _server->url("/ws/burst", "ws"), "200"});
  auto lines = r.lines();
  ASSERT_EQ(lines.size(), 200u);
  // Maps each thread's label to the number expected next, starting at 0. After "t2-17" only
  // "t2-18" is accepted from t2, while lines of other threads may come in between.
  std::map<std::string, int> next;
  for (const auto& l : lines) {
    auto dash = l.find('-');
    std::string thread = l.substr(0, dash);
    EXPECT_EQ(std::stoi(l.substr(dash + 1)), next[thread]++) << l;
  }
  EXPECT_EQ(next.size(), 4u);
}

TEST_F(ServerTest, WebSocketSendsChainedFromCompletionsArriveOnceInOrder) {
  start();
  auto lines = run_ws_client({"collect", _server->url("/ws/chain", "ws"), "1", "31"}).lines();
  // 30 messages and the closing "end" line. A message sent twice or lost would change the count or
  // shift the comparison below.
  ASSERT_EQ(lines.size(), 31u);
  for (int k = 0; k < 30; ++k) EXPECT_EQ(lines[k], "c" + std::to_string(k));
  EXPECT_EQ(lines.back(), "end");
}

TEST_F(ServerTest, WebSocketPingsAnIdleClientAndDropsOneThatNeverAnswers) {
  auto options = TestServer::quiet_options();
  options.ws_ping_interval = std::chrono::milliseconds(300);
  start(options);
  auto silent = run_ws_client({"silent", _server->url("/ws/items/1", "ws"), "5"});
  auto lines = silent.lines();
  // At least the opening, one ping and the close. More pings may come before the server gives up,
  // so only the first two lines and the last are fixed.
  ASSERT_GE(lines.size(), 3u) << silent.output;
  EXPECT_EQ(lines.front(), "open");
  EXPECT_EQ(lines[1], "ping");
  EXPECT_EQ(lines.back(), "closed");
  // A client that answers the pings stays connected well past the timeout.
  EXPECT_EQ(run_ws_client({"hold", _server->url("/ws/items/1", "ws"), "1.5"}).output, "alive\n");
}

TEST_F(ServerTest, StopClosesOpenWebSockets) {
  start();
  auto client = std::async(std::launch::async,
                           [&] { return run_ws_client({"wait_close", _server->url("/ws/echo", "ws")}); });
  // Stopping before the session is open would test a refused or cut handshake instead of the
  // closing of a live session.
  ASSERT_TRUE(_probe.ws_open.wait());
  EXPECT_EQ(_server->stop(), 0);
  // 1001 is the WebSocket close code for an endpoint that is going away, so the client sees a
  // proper close and not a dropped connection.
  EXPECT_EQ(client.get().output, "closed 1001\n");
  EXPECT_TRUE(_probe.ws_closed.wait());
}

// A client that sends the start of a request head and then nothing more.
class SlowHead {
 public:
  explicit SlowHead(unsigned short port) : _connection(port) {
    // The last header line has no end and no blank line follows, so the head never completes and
    // the request stays in its arriving state.
    _connection.send("GET /items/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }

 private:
  RawConnection _connection;
};

TEST_F(ServerTest, ASlowHeadFloodNeverTakesTheServerPastItsConnectionLimit) {
  LogCapture log("korvane.http");
  Server& server = start_capped(24);

  // Started before the flood, so that a short peak during it is sampled too.
  MostAcceptedConnections sampler(port());
  std::vector<std::unique_ptr<SlowHead>> flood;
  for (int i = 0; i < 80; ++i) flood.push_back(std::make_unique<SlowHead>(port()));
  // A new client is let in past the flood and answered.
  try {
    // The client may throw if it is shut out. Catching that records a failure and still lets the
    // counters below be checked.
    EXPECT_EQ(HttpClient(port()).get("/items/3").status, 200);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  // 80 slow connections and one real client for 24 places mean that at least 57 had to be closed
  // with their heads unfinished.
  EXPECT_TRUE(eventually([&] { return server.counts().head_closed >= 80 + 1 - 24; })) << server.counts().head_closed;
  // The limit is checked twice: by sampling from outside and by the server's own highest count.
  EXPECT_LE(sampler.stop(), 24);
  EXPECT_LE(server.counts().most_open, 24);
  EXPECT_EQ(server.counts().refused, 0);
  EXPECT_EQ(log.text().find("Accept failed"), std::string::npos) << log.text();
}

TEST_F(ServerTest, AReportWatchesItsConnectionUntilTheClientClosesOrTheAnswerGoesOut) {
  // Sent first in every case. While it is held on its first page, the client's later bytes and its
  // closing have to be noticed by a connection that is not reading a request.
  const std::string report = "GET /report HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* name;
    std::string after;    // sent once the report renders
    bool close;           // then closes (else shuts its sending side)
    std::string answers;  // what the client reads; empty: the report is abandoned
  };
  // The limit of 64 set below separates the two kinds of early bytes: the padded request is over
  // 200 bytes and does not fit, while the short request for /items/7 is 42 bytes, is kept, and is
  // answered after the report.
  const Case cases[] = {
      {"one late byte, then close", "G", true, ""},
      {"more of a next request than is kept, then close",
       "GET /items/1 HTTP/1.1\r\nX-Pad: " + std::string(200, 'p') + "\r\n", true, ""},
      {"half-close", "", false, "3 pages"},
      {"a next request, then half-close", "GET /items/7 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false,
       "3 pages" R"({"item_id":7,"limit":10})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = TestServer::quiet_options();
    options.report_threads = 1;
    options.early_request_limit = 64;
    options.close_check_interval = std::chrono::milliseconds(20);
    // Flags cannot be cleared, so each case gets its own probe and server. The probe is declared
    // first because the server's handlers refer to it until it is gone.
    Probe probe;
    TestServer server(make_app(probe, _file), options);
    RawConnection client(server.port());
    client.send(report);
    ASSERT_TRUE(probe.report_on_page.wait());
    if (!c.after.empty()) client.send(c.after);
    if (c.close) {
      client.close();
      // Waits for the verdict before turning the page, as the report learns of it only at its next
      // check.
      EXPECT_TRUE(eventually([&] { return server.server().counts().clients_gone == 1; }));
      probe.report_next.set();
      EXPECT_TRUE(eventually([&] { return server.server().counts().reports_abandoned == 1; }));
      EXPECT_EQ(probe.report_pages, 1);
      continue;
    }
    client.shut_sending();
    // Give a wrong verdict on the half-close time to be made.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    probe.report_next.set();
    const std::string received = client.read_all();
    std::string bodies;
    // Joins the bodies of all answers on the connection: from each blank line up to the next
    // status line, or to the end. For the last case it gives "3 pages" directly followed by the
    // item's JSON.
    for (std::size_t at = 0; (at = received.find("\r\n\r\n", at)) != std::string::npos;) {
      at += 4;
      const auto next = received.find("HTTP/1.1 ", at);
      bodies += received.substr(at, next == std::string::npos ? std::string::npos : next - at);
    }
    EXPECT_EQ(bodies, c.answers) << received;
    EXPECT_EQ(received.find('\0'), std::string::npos) << "the close probe stays out of the answer";
    EXPECT_EQ(server.server().counts().clients_gone, 0);
    EXPECT_EQ(server.server().counts().reports_abandoned, 0);
  }
}

TEST_F(ServerTest, StopCancelsTheRequestsRunningOnWorkersAndReports) {
  auto options = TestServer::quiet_options();
  options.shutdown_grace = std::chrono::seconds(30);  // only the cancellation ends them early
  // Shorter than the roughly 30 seconds /long would take by itself, so the clean stop checked
  // below depends on the cancellation reaching it.
  options.worker_stop_timeout = std::chrono::seconds(5);
  start(options);
  RawConnection on_worker(port());
  on_worker.send("GET /long HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  RawConnection on_report(port());
  on_report.send("GET /report HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Both handlers must be running before the stop, otherwise a request could be turned away
  // instead of cancelled and the count of 2 would not be reached.
  ASSERT_TRUE(eventually([&] { return _probe.long_started == 1; }));
  ASSERT_TRUE(_probe.report_on_page.wait());

  Server& server = _server->server();
  // stop() blocks until the server has ended, and the report ends only after this thread turns its
  // page, so the two have to run side by side.
  auto stopped = std::async(std::launch::async, [&] { return _server->stop(); });
  // The handler on the worker ends at its next step; the report once it
  // turns its page.
  EXPECT_TRUE(eventually([&] { return server.counts().requests_cancelled == 1; }));
  _probe.report_next.set();
  EXPECT_EQ(stopped.get(), 0);
  EXPECT_TRUE(server.workers_stopped_cleanly());
  EXPECT_EQ(server.counts().requests_cancelled, 2);
  EXPECT_EQ(_probe.report_pages, 1);
  // Cancelled requests get no answer at all, not even a partial one.
  EXPECT_EQ(on_worker.read_all(), "");
  EXPECT_EQ(on_report.read_all(), "");
}

// A WebSocket client of the test's own; null when the opening is refused.
using WsClient = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
// A failed TCP connect throws. A failed handshake is expected to be a 403, and any other answer is
// recorded as a test failure before null is returned.
std::unique_ptr<WsClient> open_ws(boost::asio::io_context& ioc, unsigned short port, const std::string& target) {
  auto ws = std::make_unique<WsClient>(ioc);
  ws->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
  boost::beast::websocket::response_type answer;
  boost::system::error_code ec;
  ws->handshake(answer, "127.0.0.1", target, ec);
  if (ec) {
    EXPECT_EQ(answer.result_int(), 403u) << target;
    return nullptr;
  }
  return ws;
}

// Several sign-ins (tokens) of one account share its bound; another account
// still gets its places, up to the address's share.
TEST_F(ServerTest, WebSocketSessionsOfOneAccountAndOneAddressAreBounded) {
  LogCapture log("korvane.http");
  auto options = TestServer::quiet_options();
  // The shares follow from the limit: a quarter of 16 is 4 for an account, and half is 8 for an
  // address. With 768 below they come to 192 and 384.
  options.max_connections = 16;
  start(options);
  Server& server = _server->server();
  ASSERT_EQ(server.ws_sessions_per_account(), 4u);
  ASSERT_EQ(server.ws_sessions_per_address(), 8u);

  // Declared before the client vectors, so the streams are destroyed before the context they run
  // on.
  boost::asio::io_context ioc;
  int tokens = 0;  // a fresh sign-in for every opening
  auto open = [&](const std::string& account) {
    return open_ws(ioc, port(), "/ws/items/1?account=" + account + "&token=t" + std::to_string(++tokens));
  };
  std::vector<std::unique_ptr<WsClient>> alice, bob;
  for (int i = 0; i < 4; ++i) {
    alice.push_back(open("alice"));
    ASSERT_TRUE(alice.back());
  }
  EXPECT_FALSE(open("alice"));  // the account's share, though each came with its own token
  EXPECT_FALSE(open("alice"));
  for (int i = 0; i < 4; ++i) {
    bob.push_back(open("bob"));
    ASSERT_TRUE(bob.back());
  }
  // Carol has no session yet, but the 4 of alice and the 4 of bob fill the 8 places of the shared
  // loopback address.
  EXPECT_FALSE(open("carol"));  // the address's share
  // Two refusals for alice and one for carol.
  EXPECT_EQ(server.counts().ws_refused, 3);
  // Plain requests still come in.
  EXPECT_EQ(HttpClient(port()).get("/items/1").status, 200);

  // A session that ends gives its place back.
  alice.back()->close(boost::beast::websocket::close_code::normal);
  alice.pop_back();
  // Retried, because the server gives the place back some time after the client's close returns.
  // Failed tries are refused with 403, and the session that succeeds is dropped at once.
  EXPECT_TRUE(eventually([&] { return open("alice") != nullptr; }));

  // Logged once although alice was refused twice before the place came free.
  EXPECT_EQ(log.count("WebSocket sessions of one account reached their share of 4: further openings of it are "
                      "refused"),
            1)
      << log.text();
  EXPECT_EQ(log.count("WebSocket sessions from 127.0.0.1 reached their share of 8: further openings from there "
                      "are refused"),
            1)
      << log.text();
  EXPECT_EQ(log.text().find("alice"), std::string::npos) << "no account in the log";

  // The shares of a server at a 1,024-descriptor limit leave the operator
  // application's handful of sockets far from the bound.
  Server sized({.max_connections = 768});
  EXPECT_EQ(sized.ws_sessions_per_account(), 192u);
  EXPECT_EQ(sized.ws_sessions_per_address(), 384u);
}


// Without a line end the whole answer is returned, so an empty answer gives an empty string and a
// failed comparison instead of an exception.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST_F(ServerTest, WhatTheHeadDecidesIsAnsweredBeforeAnyOfTheBodyIsRead) {
  start();
  Server& server = _server->server();
  struct Case {
    const char* name;
    std::string head;  // announces far more body than is sent
    const char* status;
  };
  const std::string big = "Content-Length: 10000000\r\n\r\n";
  // The chunked case announces no length: chunk size 64 is hexadecimal for 100 bytes, exactly the
  // route's limit, and the one-byte chunk after it goes past. It is therefore the one case refused
  // on bytes counted as they come.
  const Case cases[] = {
      {"no route", "POST /nothing HTTP/1.1\r\nHost: x\r\n" + big, "HTTP/1.1 404 Not Found"},
      {"no token", "POST /guarded HTTP/1.1\r\nHost: x\r\n" + big, "HTTP/1.1 401 Unauthorized"},
      {"wrong token", "POST /guarded HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer bad\r\n" + big,
       "HTTP/1.1 401 Unauthorized"},
      {"over the default limit", "POST /things HTTP/1.1\r\nHost: x\r\n" + big, "HTTP/1.1 413 Payload Too Large"},
      {"over the route's limit", "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 101\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"chunked past the route's limit",
       "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + std::string(100, 'c') +
           "\r\n1\r\nc\r\n",
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(port());
    // A few more bytes follow, but nowhere near the ten million announced, so an answer cannot
    // have waited for the whole body.
    client.send(c.head + "{\"name\":");
    // Answered and closed with the body still owed.
    const std::string answer = client.read_all(std::chrono::milliseconds(3000));
    EXPECT_EQ(status_line(answer), c.status) << answer;
    EXPECT_TRUE(client.closed());
  }
  // Refused bodies must leave nothing reserved, or repeated refusals would slowly use up the
  // budget that all requests share.
  EXPECT_TRUE(eventually([&] { return ServerProbe(server).bodies_held() == 0; }));

  // Within the bounds, the same answers as ever, on one connection.
  HttpClient client(port());
  EXPECT_EQ(client.post("/guarded", "abc", {{"Authorization", "Bearer good"}}).body,
            R"({"user":"someone","bytes":3})");
  EXPECT_EQ(client.post("/small", std::string(100, 's')).body, R"({"bytes":100})");
  EXPECT_EQ(client.get("/nothing").status, 404);
  // Even a refusal keeps the connection when the body is empty, as nothing is still owed on it.
  // This is why one connection serves all four requests.
  EXPECT_EQ(client.post("/guarded", "").status, 401);
  EXPECT_EQ(client.connections_opened(), 1);
}

TEST_F(ServerTest, BodiesHeldAtOnceShareOneBudget) {
  auto options = TestServer::quiet_options();
  options.body_budget = 1000;
  start(options);
  Server& server = _server->server();
  // One body of 800 bytes on its way holds 800 of the 1000.
  RawConnection first(port());
  first.send("POST /guarded HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer good\r\nContent-Length: 800\r\n\r\nab");
  // The whole announced length counts from the start, although only two of its bytes have been
  // sent.
  ASSERT_TRUE(eventually([&] { return ServerProbe(server).bodies_held() == 800; }));

  RawConnection second(port());
  // 800 + 300 = 1100 is over the budget of 1000, so this is refused from its head without a single
  // body byte. The 503 with Retry-After marks it as passing, unlike the 413 of a body that is too
  // large by itself.
  second.send("POST /guarded HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer good\r\nContent-Length: 300\r\n\r\n");
  const std::string refused = second.read_all(std::chrono::milliseconds(3000));
  EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable") << refused;
  EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos) << refused;
  // A chunked body is counted as it comes.
  RawConnection chunked(port());
  // Chunk size 12c is hexadecimal for 300, which again exceeds the 200 bytes left.
  chunked.send("POST /guarded HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer good\r\nTransfer-Encoding: chunked\r\n\r\n"
               "12c\r\n" + std::string(300, 'c') + "\r\n");
  EXPECT_EQ(status_line(chunked.read_all(std::chrono::milliseconds(3000))), "HTTP/1.1 503 Service Unavailable");

  // Completes the 2 bytes sent earlier to 800. The connection is then kept alive, so the read
  // below ends by its 500 ms timeout and not by a close.
  first.send(std::string(798, 'b'));
  EXPECT_NE(first.read_all(std::chrono::milliseconds(500)).find(R"({"user":"someone","bytes":800})"),
            std::string::npos);
  EXPECT_TRUE(eventually([&] { return ServerProbe(server).bodies_held() == 0; }));
  // The same 300 bytes that were refused before now fit.
  EXPECT_EQ(HttpClient(port()).post("/guarded", std::string(300, 'x'), {{"Authorization", "Bearer good"}}).status, 200);
}

TEST_F(ServerTest, AtTheConnectionLimitABodyStillArrivingMakesRoom) {
  Server& server = start_capped(4);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port()));
    slow.back()->send("POST /things HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"na");
  }
  // Four bodies of 100 announced bytes. Waiting for the sum makes sure all four are past their
  // heads, so the closing is counted in body_closed and not in head_closed.
  ASSERT_TRUE(eventually([&] { return ServerProbe(server).bodies_held() == 400; }));
  EXPECT_EQ(HttpClient(port()).get("/items/2").status, 200);
  EXPECT_EQ(server.counts().body_closed, 1);
  EXPECT_EQ(server.counts().refused, 0);
  slow.front()->read_all(std::chrono::milliseconds(2000));
  // Only the connection whose request has been arriving longest gives way.
  EXPECT_TRUE(slow.front()->closed());  // the oldest
}

TEST_F(ServerTest, ABodyBelowTheMinimumRateAnswers408) {
  auto options = TestServer::quiet_options();
  // Over a 200 ms window this asks for 20 bytes. The sender below manages about one byte every 50
  // ms, some 4 per window.
  options.body_min_rate = 100;  // bytes per second
  options.body_rate_window = std::chrono::milliseconds(200);
  start(options);
  Server& server = _server->server();
  RawConnection trickle(port());
  trickle.send("POST /things HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
  std::string answer;
  // Sends from a second thread because the answer has to be read while the body is still trickling
  // in.
  std::thread sender([&] {
    for (int i = 0; i < 40; ++i) {
      try {
        // Once the server has closed, sending throws. It is caught here, because an exception
        // leaving a thread function would terminate the whole test program.
        trickle.send("a");
      } catch (const std::exception&) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  answer = trickle.read_all(std::chrono::milliseconds(3000));
  sender.join();
  EXPECT_EQ(status_line(answer), "HTTP/1.1 408 Request Timeout") << answer;
  EXPECT_EQ(server.counts().too_slow, 1);
  // A body that keeps pace is taken.
  EXPECT_EQ(HttpClient(port()).post("/things", R"({"name":"x"})").status, 201);
}

TEST_F(ServerTest, AKeptAliveConnectionIsClosedForRoomOnlyAfterItsGrace) {
  auto options = TestServer::quiet_options();
  options.max_connections = 2;
  options.keep_alive_timeout = std::chrono::seconds(60);
  // Long enough for the first half of the test to run within it, and short enough to sleep through
  // later.
  options.idle_grace = std::chrono::milliseconds(1500);
  start(options);
  Server& server = _server->server();
  HttpClient kept(port());
  ASSERT_EQ(kept.get("/items/1").status, 200);
  RawConnection slow(port());
  // The blank line that would end the head is left out, so this connection counts as a request
  // still arriving.
  slow.send("GET /items/1 HTTP/1.1\r\nHost: x\r\n");
  // The connection within its grace stays; the unfinished request goes.
  HttpClient next(port());
  EXPECT_EQ(next.get("/items/2").status, 200);
  EXPECT_EQ(server.counts().head_closed, 1);
  EXPECT_EQ(server.counts().idle_closed, 0);
  // Reusing the kept connection also starts its idle time anew.
  EXPECT_EQ(kept.get("/items/3").status, 200);
  EXPECT_EQ(kept.connections_opened(), 1);

  // Past its grace, the idle one makes room, with a close the client sees.
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  HttpClient third(port());
  EXPECT_EQ(third.get("/items/4").status, 200);
  EXPECT_EQ(server.counts().idle_closed, 1);
  EXPECT_EQ(server.counts().refused, 0);
}

TEST_F(ServerTest, ConnectionsClosingGentlyStillHoldTheirPlacesAndAreTheFirstToMakeRoom) {
  Server& server = start_capped(8);
  MostAcceptedConnections sampler(port());
  // Each is answered from its head with its body left owed, then closed
  // gently: the server reads what still comes for a while. The clients stay.
  std::vector<std::unique_ptr<RawConnection>> answered;
  for (int i = 0; i < 40; ++i) {
    answered.push_back(std::make_unique<RawConnection>(port()));
    answered.back()->send("POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{\"a\":");
    // The read ends when the server closes its sending side. The client's socket stays open in the
    // vector, so the server is left to wait for the rest of the body.
    const std::string answer = answered.back()->read_all(std::chrono::milliseconds(3000));
    EXPECT_EQ(status_line(answer), "HTTP/1.1 404 Not Found") << i << ": " << answer;
    EXPECT_TRUE(answered.back()->closed()) << i;
  }
  try {
    EXPECT_EQ(HttpClient(port()).get("/items/3").status, 200);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_LE(sampler.stop(), 8);
  // 40 answered connections and one more client for 8 places: at least 33 had to be cut short
  // while closing.
  EXPECT_GE(server.counts().lingering_closed, 40 + 1 - 8);
  EXPECT_EQ(server.counts().refused, 0);
  // The 40 clients still hold their sockets, so the places must come back by the server's own
  // doing.
  EXPECT_TRUE(eventually([&] { return server.counts().open == 0; })) << server.counts().open;
}

TEST_F(ServerTest, AtTheConnectionLimitAPlaceGivenBackIsTakenWithoutWaitingForAnIdleOnesGrace) {
  auto options = TestServer::quiet_options();
  options.max_connections = 2;
  options.keep_alive_timeout = std::chrono::seconds(120);
  // Far longer than the ten seconds allowed for the waiting client, so its answer cannot come from
  // the idle connection's grace running out.
  options.idle_grace = std::chrono::seconds(60);
  start(options);
  Server& server = _server->server();
  HttpClient kept(port());
  ASSERT_EQ(kept.get("/items/1").status, 200);  // idle, well within its grace
  RawConnection busy(port());
  // Asks for a close, so that the place is given back after the answer instead of turning into a
  // second idle connection.
  busy.send("GET /wait HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(_probe.waiting.wait());
  // Nothing can be closed for the next one: it waits in the backlog.
  auto next = std::async(std::launch::async, [&] { return HttpClient(port()).get("/items/2").status; });
  // Gives the new client time to reach the backlog before a place comes free.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  _probe.release.set();
  EXPECT_EQ(status_line(busy.read_all(std::chrono::milliseconds(3000))), "HTTP/1.1 200 OK");
  busy.close();
  // Its place is given back, and taken by the waiting one.
  ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(next.get(), 200);
  // The place came from the finished request. The idle connection was left alone and answers again
  // on the same socket.
  EXPECT_EQ(server.counts().idle_closed, 0);
  EXPECT_EQ(kept.get("/items/3").status, 200);
  EXPECT_EQ(kept.connections_opened(), 1);
}

TEST_F(ServerTest, AFailingIoStepAnswers500AndGivesBackItsPlace) {
  start();
  Server& server = _server->server();
  // The fault strikes for this one path only, so /items/12, served by the same route, can show
  // afterwards that the server still works.
  ServerProbe(server).inject_io_fault([](const Request& r) {
    if (r.path == "/items/13") throw std::bad_alloc();
  });
  RawConnection failing(port());
  failing.send("GET /items/13 HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string answer = failing.read_all(std::chrono::milliseconds(3000));
  EXPECT_EQ(status_line(answer), "HTTP/1.1 500 Internal Server Error") << answer;
  // After a failed step the connection is not kept, even though the request did not ask for a
  // close.
  EXPECT_TRUE(failing.closed());
  EXPECT_TRUE(eventually([&] { return server.counts().open == 0; })) << server.counts().open;
  EXPECT_EQ(server.counts().io_failures, 1);
  EXPECT_EQ(HttpClient(port()).get("/items/12").status, 200);
}

}  // namespace
}  // namespace korvane::web
