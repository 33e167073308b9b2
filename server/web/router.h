#pragma once
// Routes and the application that serves them.
//
//   Router r("/api/logs", {"Camera Logs"}, verify_token);     // guard on every route
//   r.get("/camera/{camera_id}",
//         {.path = Model().field("camera_id", Type::integer()),
//          .query = Model().field("limit", Type::integer(), 100)},
//         [&](Request& req) {
//           auto id = req.path_params.get<int64_t>("camera_id");
//           return Response::json(success_response(...));
//         });
//   app.include(r);
//
// Path patterns hold literal segments and "{name}" segments; a parameter the
// options do not type is a (percent-decoded) text. The first route that
// matches, in inclusion order, serves the request.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http.h"
#include "web/validation.h"

namespace korvane::web {

class EventLoop;
class WebSocketSession;

struct RouteOptions {
  Model path = {};                 // typed path parameters
  Model query = {};                // query parameters with their defaults
  std::optional<Model> body = {};  // JSON body model
  Guard guard = {};                // runs after the router's guard
  // Bytes of body the route takes at most; 0: the server's default for
  // routes that do not bound their own. A longer one answers 413.
  std::size_t body_limit = 0;
  // Answers within microseconds and never waits on anything: served on the
  // connection's own thread, without the round trip through a worker.
  bool quick = false;
  // Long work (a report): runs on the server's report executor, never on the
  // workers that serve every other route, and Request::cancel is set when
  // the client closes its connection before the answer.
  bool report = false;
};

// What a WebSocket endpoint does once its connection is open; each call runs
// on the event loop.
struct WebSocketHandlers {
  std::function<void(const std::shared_ptr<WebSocketSession>&)> on_open = {};
  std::function<void(const std::shared_ptr<WebSocketSession>&, std::string message, bool binary)> on_message = {};
  std::function<void(const std::shared_ptr<WebSocketSession>&)> on_close = {};
  // Who the client signed in as: the sessions of one account, whatever
  // token each came with, share one bound. Nothing: only the address's.
  std::optional<std::string> account = {};
};

// The percent-decoded value of one query parameter (the last one when the
// name repeats).
std::optional<std::string> query_parameter(std::string_view query, std::string_view name);

// Decides on a worker thread, before the handshake, whether to take the
// connection: nothing refuses it (HTTP 403, empty body).
using WebSocketAccept = std::function<std::optional<WebSocketHandlers>(Request&)>;

struct WebSocketOptions {
  Model path = {};  // a path parameter that fails its type refuses the connection
  Model query = {};
};

struct Route {
  std::string method;
  std::string pattern;
  std::vector<std::string> segments;  // "{name}" for a parameter
  RouteOptions options;
  std::vector<Guard> guards;
  std::vector<std::string> tags;
  Handler handler;
};

struct WebSocketRoute {
  std::string pattern;
  std::vector<std::string> segments;
  WebSocketOptions options;
  WebSocketAccept accept;
};

class Router {
 public:
  explicit Router(std::string prefix = "", std::vector<std::string> tags = {}, Guard guard = nullptr);

  Router& add(std::string method, const std::string& path, RouteOptions options, Handler handler);
  Router& get(const std::string& path, Handler h) { return add("GET", path, {}, std::move(h)); }
  Router& get(const std::string& path, RouteOptions o, Handler h) { return add("GET", path, std::move(o), std::move(h)); }
  Router& post(const std::string& path, Handler h) { return add("POST", path, {}, std::move(h)); }
  Router& post(const std::string& path, RouteOptions o, Handler h) {
    return add("POST", path, std::move(o), std::move(h));
  }
  Router& put(const std::string& path, RouteOptions o, Handler h) { return add("PUT", path, std::move(o), std::move(h)); }
  Router& patch(const std::string& path, RouteOptions o, Handler h) {
    return add("PATCH", path, std::move(o), std::move(h));
  }
  Router& del(const std::string& path, RouteOptions o, Handler h) {
    return add("DELETE", path, std::move(o), std::move(h));
  }
  Router& websocket(const std::string& path, WebSocketOptions options, WebSocketAccept accept);

  const std::vector<Route>& routes() const { return _routes; }
  const std::vector<WebSocketRoute>& websocket_routes() const { return _ws_routes; }

 private:
  std::string _prefix;
  std::vector<std::string> _tags;
  Guard _guard;
  std::vector<Route> _routes;
  std::vector<WebSocketRoute> _ws_routes;
};

// Start and stop steps of the application, run by the server on the event
// loop: every start step before the first connection is accepted, the stop
// steps of the started ones (in reverse) after the last connection closed.
struct Lifespan {
  std::function<void(EventLoop&)> start;
  std::function<void()> stop;
};

class App {
 public:
  App(std::string title, std::string version);

  const std::string& title() const { return _title; }
  const std::string& version() const { return _version; }

  // Routes are matched in the order they were included.
  App& include(const Router& router);
  // Every origin, method and request header; never credentials.
  App& allow_cross_origin();
  App& add_lifespan(Lifespan steps);
  const std::vector<Lifespan>& lifespans() const { return _lifespans; }

  // What the server does with a request, decided on the event loop: either
  // an answer straight away (preflight, 404, 405, 307) or a route to run.
  struct Dispatch {
    std::optional<Response> answer;
    const Route* route = nullptr;
  };
  Dispatch dispatch(Request& request) const;
  // The route's guards, run once its head has arrived: nothing when they
  // admit the request (their result is then its current_user), else the
  // refusal to answer.
  std::optional<Response> guard(const Route& route, Request& request) const;
  // Validation and the handler of a request its guards admitted, with every
  // failure turned into its answer but Abandoned, which is let through;
  // runs on a worker thread.
  Response serve(const Route& route, Request& request) const;
  const std::vector<Route>& routes() const { return _routes; }
  // The headers every answer gets (cross-origin).
  void finish(const Request& request, Response& response) const;

  const WebSocketRoute* match_websocket(Request& request) const;
  // Runs the endpoint's typed parameters and its accept step; nothing
  // means refuse.
  std::optional<WebSocketHandlers> accept_websocket(const WebSocketRoute& route, Request& request) const;

 private:
  std::string _title;
  std::string _version;
  bool _cors = false;
  std::vector<Route> _routes;
  std::vector<WebSocketRoute> _ws_routes;
  std::vector<Lifespan> _lifespans;
};

}  // namespace korvane::web
