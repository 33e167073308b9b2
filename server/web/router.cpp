/*
 * Keeps the tables of HTTP and WebSocket routes and turns a request into either an answer or a
 * call to the handler it belongs to. Registration checks each pattern, splits it into segments and
 * completes its path model, so a bad pattern throws at set-up rather than on a request. A request
 * then goes through dispatch, guard, serve and finish in that order; each step leaves its results
 * in the Request for the next. WebSocket openings take the shorter path of match_websocket and
 * accept_websocket. The request steps are const and only read the tables, so set-up has to be
 * complete before serving begins.
 */
#include "web/router.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "utils/logging.h"

namespace korvane::web {
namespace {

// Returns -1 for anything but a hex digit, which percent_decode takes as the sign of a malformed
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding that keeps a malformed escape as it stands.
std::string percent_decode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Needs two more characters after the '%', so "100%" and "%4" come out unchanged. "%2F" gives
    // 2 * 16 + 15 = 47, a '/'. The index then skips both digits, so decoded text is not decoded
    // again: "%2541" becomes "%41".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_as_space && s[i] == '+') ? ' ' : s[i];
  }
  return out;
}

// "/a/b/" -> {"a", "b", ""}; segments stay encoded.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  // Only one leading '/' is dropped, so "/" and "" both give a single empty segment, and a
  // trailing '/' gives an extra empty one. That extra segment is what makes "/a" and "/a/"
  // different paths to match_segments.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// The size test leaves "{}" a literal segment, so a parameter name has at least one character.
bool is_param(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Matches encoded request segments against a pattern; fills the decoded
// parameter texts.
bool match_segments(const std::vector<std::string>& pattern, const std::vector<std::string>& request, Json& params) {
  // Segments pair up one to one, so a parameter never spans several of them. Decoding comes after
  // the split: "a%2Fb" stays one segment and reaches the handler as "a/b".
  if (pattern.size() != request.size()) return false;
  Json found = Json::object();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    std::string decoded = percent_decode(request[i], false);
    if (is_param(pattern[i])) {
      // An empty segment is no value: "/camera/" does not match "/camera/{camera_id}".
      if (decoded.empty()) return false;
      found[pattern[i].substr(1, pattern[i].size() - 2)] = std::move(decoded);
    } else if (decoded != pattern[i]) {
      return false;
    }
  }
  // Written only on a full match, so a failed attempt leaves the caller's params alone.
  params = std::move(found);
  return true;
}

// Query parameters by name; a repeated name keeps its last value.
Json parse_query(std::string_view query) {
  Json out = Json::object();
  std::size_t start = 0;
  // The bound includes size() so that a trailing '&' ends with one empty pair, which is skipped.
  // "a=1&b&a=2+3" gives a = "2 3" and b = "".
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      // Split at the first '=' before decoding, so an encoded "%3D" or "%26" stays part of its
      // name or value. With no '=', eq is npos and the whole pair is the name.
      std::string key = percent_decode(pair.substr(0, eq), true);
      std::string value = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
      out[key] = std::move(value);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

// A GET route also serves HEAD; the server then sends the head of that answer with its length but
// without the body.
bool method_matches(const std::string& route_method, const std::string& method) {
  return route_method == method || (route_method == "GET" && method == "HEAD");
}

std::string join(const std::string& prefix, const std::string& path) {
  std::string full = prefix + path;
  if (full.empty() || full.front() != '/') throw std::invalid_argument("route path must start with '/': " + full);
  return full;
}

// Every "{name}" of the pattern gets a typed field; undeclared ones are texts.
Model complete_path_model(const std::vector<std::string>& segments, const Model& declared, const std::string& pattern) {
  Model model;
  std::vector<std::string> names;
  for (const auto& s : segments) {
    if (!is_param(s)) continue;
    std::string name = s.substr(1, s.size() - 2);
    names.push_back(name);
    const Model::Field* f = declared.find(name);
    // Only the name and type of a declared field are carried over to the completed model.
    model = f ? model.field(name, f->type) : model.field(name, Type::string());
  }
  // A declared parameter that the pattern lacks is most likely a misspelling; throwing here shows
  // it at registration.
  for (const auto& f : declared.fields())
    if (std::find(names.begin(), names.end(), f.name) == names.end())
      throw std::invalid_argument("path parameter '" + f.name + "' is not in " + pattern);
  return model;
}

std::string type_name(const char* mangled) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. When it
  // fails, the mangled name is returned instead.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : mangled;
}

// The error with every nested cause, one per line: C++ has no trace of the
// throw site, so the chain of contexts stands in for it.
std::string describe(const std::exception& e, int depth = 0) {
  // depth only tells the outermost error, which gets no prefix, from its causes.
  std::string out = std::string(depth ? "\n  caused by " : "") + type_name(typeid(e).name()) + ": " + e.what();
  try {
    // Throws the nested exception if there is one and otherwise does nothing, which ends the
    // recursion.
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    out += describe(inner, depth + 1);
  } catch (...) {
    out += "\n  caused by an unknown error";
  }
  return out;
}

Response error_answer(const HttpError& e) {
  Json body = Json::object();
  body["detail"] = e.detail();
  Response r = Response::json(body, e.status());
  // Set after the JSON answer is built, so the error's own header replaces one of the same name.
  for (const auto& [k, v] : e.headers()) r.set_header(k, v);
  return r;
}

// The answer to the failure being handled: its own for an HttpError, else a
// logged 500. Called inside a catch block.
Response failure_answer(const Request& req) {
  try {
    // Rethrows the current exception to sort it by type; with none being handled this would
    // terminate the process. HttpError has to be caught before std::exception, its base, or its
    // status would be lost to a 500.
    throw;
  } catch (const HttpError& e) {
    return error_answer(e);
  } catch (const std::exception& e) {
    get_logger("korvane.http")->error("Exception in {} {}: {}", req.method, req.path, describe(e));
  } catch (...) {
    get_logger("korvane.http")->error("Exception in {} {}: unknown error", req.method, req.path);
  }
  // The client gets this fixed text only; the error's own words go to the log.
  return Response::text("Internal Server Error", 500);
}

Response validation_answer(Json errors) {
  // Keeps the first kMaxFieldErrors entries, which bounds the answer however many fields fail.
  if (errors.size() > kMaxFieldErrors) errors.erase(errors.begin() + kMaxFieldErrors, errors.end());
  Json body = Json::object();
  body["detail"] = std::move(errors);
  return Response::json(body, 422);
}

// Deeper bodies are refused before parsing: copying, comparing and writing
// a JSON value recurse once per level, so depth is what could exhaust the
// stack. No body of this API needs more than a few levels.
constexpr std::size_t kMaxBodyDepth = 64;

// Where the text first opens more than `limit` nested arrays or objects.
std::optional<std::size_t> too_deep_at(std::string_view text, std::size_t limit) {
  // A scan for depth alone; whether brackets pair up is left to the parser. Brackets inside
  // strings do not count, and the escape flag keeps \" from ending a string. A closer with nothing
  // open is ignored, as the unsigned depth would wrap below zero. With a limit of 2, "[[[" returns
  // 2, the index of the third bracket.
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// Finds where the parser gives up on a text it refused without a position
// of its own (a number beyond the range of a double).
struct ErrorPosition {
  // Each event answers true so that parsing goes on to the failure, where parse_error stores the
  // position and stops it. It stays 0 if no error is reported.
  std::size_t position = 0;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception&) {
    position = at;
    return false;
  }
};

// pos is a zero-based byte offset into the body and becomes the second part of the error's
// location.
Json json_invalid(std::size_t pos) {
  return field_error("json_invalid", Json::array({"body", static_cast<int64_t>(pos)}), "JSON decode error",
                     Json::object());
}

void validate_body(const Model& model, Request& req, Json& errors) {
  const Json loc = Json::array({"body"});
  // A blank body is reported as missing; the parser would call it a syntax error.
  if (req.body_text.find_first_not_of(" \t\r\n") == std::string::npos) {
    errors.push_back(field_error("missing", loc, "Field required", nullptr));
    return;
  }
  // Has to come before Json::parse, since the limit is there to keep deep values from being built
  // at all.
  if (auto at = too_deep_at(req.body_text, kMaxBodyDepth)) {
    errors.push_back(json_invalid(*at));
    return;
  }
  Json parsed;
  try {
    parsed = Json::parse(req.body_text);
  } catch (const Json::parse_error& e) {
    // The parser counts bytes from 1 and the answer from 0; a count of 0 stays 0 rather than
    // wrapping.
    errors.push_back(json_invalid(e.byte > 0 ? e.byte - 1 : 0));
    return;
  } catch (const Json::exception&) {
    // Refused for another reason, such as a number beyond a double's range.
    ErrorPosition where;
    // A second pass over the same text, needed because this kind of exception carries no byte
    // position. It runs only for refused bodies.
    Json::sax_parse(req.body_text, &where);
    errors.push_back(json_invalid(where.position > 0 ? where.position - 1 : 0));
    return;
  }
  // A literal null counts as no body, like a blank one.
  if (parsed.is_null()) {
    errors.push_back(field_error("missing", loc, "Field required", nullptr));
    return;
  }
  if (!parsed.is_object()) {
    errors.push_back(field_error("model_attributes_type", loc,
                                 "Input should be a valid dictionary or object to extract fields from", parsed));
    return;
  }
  req.body = model.validate(parsed, loc, errors);
}

}  // namespace

Router::Router(std::string prefix, std::vector<std::string> tags, Guard guard)
    : _prefix(std::move(prefix)), _tags(std::move(tags)), _guard(std::move(guard)) {}

// Guards are stored in the order they run: the router's, then the route's own. The path model has
// to be completed after the segments are split and before the options are moved into the route.
Router& Router::add(std::string method, const std::string& path, RouteOptions options, Handler handler) {
  Route r;
  r.method = std::move(method);
  r.pattern = join(_prefix, path);
  r.segments = split_path(r.pattern);
  options.path = complete_path_model(r.segments, options.path, r.pattern);
  if (_guard) r.guards.push_back(_guard);
  if (options.guard) r.guards.push_back(options.guard);
  r.options = std::move(options);
  r.tags = _tags;
  r.handler = std::move(handler);
  _routes.push_back(std::move(r));
  return *this;
}

// A WebSocket route holds no guards, so the router's guard does not run for it: accept alone
// decides who gets in.
Router& Router::websocket(const std::string& path, WebSocketOptions options, WebSocketAccept accept) {
  WebSocketRoute r;
  r.pattern = join(_prefix, path);
  r.segments = split_path(r.pattern);
  options.path = complete_path_model(r.segments, options.path, r.pattern);
  r.options = std::move(options);
  r.accept = std::move(accept);
  _ws_routes.push_back(std::move(r));
  return *this;
}

App::App(std::string title, std::string version) : _title(std::move(title)), _version(std::move(version)) {}

// Copies the routes, so what is added to the router afterwards is not served. Dispatch and
// match_websocket hand out pointers into these vectors; growing them while a request is under way
// would leave those pointers dangling.
App& App::include(const Router& router) {
  _routes.insert(_routes.end(), router.routes().begin(), router.routes().end());
  _ws_routes.insert(_ws_routes.end(), router.websocket_routes().begin(), router.websocket_routes().end());
  return *this;
}

App& App::allow_cross_origin() {
  _cors = true;
  return *this;
}

App& App::add_lifespan(Lifespan steps) {
  _lifespans.push_back(std::move(steps));
  return *this;
}

App::Dispatch App::dispatch(Request& req) const {
  // Preflights are answered before routing, where a known path without an OPTIONS route would give
  // 405. Access-Control-Allow-Origin is not set here, as finish adds it to every answer.
  if (_cors && req.method == "OPTIONS" && req.header("Access-Control-Request-Method")) {
    Response r = Response::text("OK");
    r.set_header("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
    r.set_header("Access-Control-Max-Age", "600");
    if (auto requested = req.header("Access-Control-Request-Headers"))
      r.set_header("Access-Control-Allow-Headers", *requested);
    return {std::move(r), nullptr};
  }

  const auto segments = split_path(req.path);
  std::set<std::string> allowed;
  for (const auto& route : _routes) {
    Json params;
    if (!match_segments(route.segments, segments, params)) continue;
    if (method_matches(route.method, req.method)) {
      // Still plain texts at this point, so that is what guards see; serve replaces them with
      // typed values.
      req.path_params = Values(std::move(params), {});
      return {std::nullopt, &route};
    }
    // The path fits but the method does not. The search goes on, since a later route may take this
    // method. The set sorts and removes repeats: with GET and POST routes on one path, a DELETE is
    // told "GET, HEAD, POST".
    allowed.insert(route.method);
    if (route.method == "GET") allowed.insert("HEAD");
  }
  if (!allowed.empty()) {
    Response r = Response::json({{"detail", "Method Not Allowed"}}, 405);
    std::string allow;
    for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
    r.set_header("Allow", allow);
    return {std::move(r), nullptr};
  }

  // Tries the path with its trailing '/' removed or added: "/a/" becomes "/a", and "/a" becomes
  // "/a/". The root has no such twin. The path must not be empty here; HttpSession::on_header
  // turns away one that does not start with '/'.
  if (req.path != "/") {
    std::string other = req.path.back() == '/' ? req.path.substr(0, req.path.size() - 1) : req.path + "/";
    const auto other_segments = split_path(other);
    // The method is not compared: a 307 makes the client repeat the request with the same method
    // and body, and a wrong method gets its 405 then.
    for (const auto& route : _routes) {
      Json ignored;
      if (!match_segments(route.segments, other_segments, ignored)) continue;
      std::string location = other + (req.query_string.empty() ? "" : "?" + req.query_string);
      if (auto host = req.header("Host")) location = "http://" + *host + location;
      Response r = Response::empty(307);
      r.set_header("Location", location);
      return {std::move(r), nullptr};
    }
  }
  return {Response::json({{"detail", "Not Found"}}, 404), nullptr};
}

std::optional<std::string> query_parameter(std::string_view query, std::string_view name) {
  const Json values = parse_query(query);
  auto it = values.find(std::string(name));
  if (it == values.end()) return std::nullopt;
  // parse_query stores nothing but strings, so this get cannot fail on the type.
  return it->get<std::string>();
}

std::optional<Response> App::guard(const Route& route, Request& req) const {
  try {
    // Each result overwrites the one before, so a later guard can read the earlier one's
    // current_user and the last one's stands. The first guard that throws ends the loop and its
    // error becomes the answer.
    for (const auto& guard : route.guards) req.current_user = guard(req);
    return std::nullopt;
  } catch (...) {
    return failure_answer(req);
  }
}

Response App::serve(const Route& route, Request& req) const {
  try {
    // Path, query and body all add to one list before it is looked at, so a client learns of every
    // bad part in a single 422. The handler runs only when the list is empty. A route without a
    // body model leaves body_text unchecked for its handler.
    Json errors = Json::array();
    req.path_params = route.options.path.validate(req.path_params.json(), Json::array({"path"}), errors, true);
    req.query = route.options.query.validate(parse_query(req.query_string), Json::array({"query"}), errors, true);
    if (route.options.body) validate_body(*route.options.body, req, errors);
    if (!errors.empty()) return validation_answer(std::move(errors));
    return route.handler(req);
  } catch (const Abandoned&) {
    // Caught ahead of the general case, where failure_answer would log it as an error and build a
    // 500.
    throw;  // nobody to answer: the server ends the connection
  } catch (...) {
    return failure_answer(req);
  }
}

// Called for answers from dispatch and the guards as well as from handlers, so that a page of
// another origin can read the refusals too.
void App::finish(const Request& req, Response& res) const {
  if (_cors && req.header("Origin")) res.set_header("Access-Control-Allow-Origin", "*");
}

// The first pattern that fits wins. There is no redirect for a trailing '/', and null makes the
// server refuse with 403.
const WebSocketRoute* App::match_websocket(Request& req) const {
  const auto segments = split_path(req.path);
  for (const auto& route : _ws_routes) {
    Json params;
    if (!match_segments(route.segments, segments, params)) continue;
    req.path_params = Values(std::move(params), {});
    return &route;
  }
  return nullptr;
}

// Bad parameters, a refusal by accept and an exception all come back as nothing, so the client
// cannot tell them apart. Unlike in serve, an HttpError has no special meaning here: it is logged
// as any other exception and its status is not sent.
std::optional<WebSocketHandlers> App::accept_websocket(const WebSocketRoute& route, Request& req) const {
  try {
    Json errors = Json::array();
    req.path_params = route.options.path.validate(req.path_params.json(), Json::array({"path"}), errors, true);
    req.query = route.options.query.validate(parse_query(req.query_string), Json::array({"query"}), errors, true);
    if (!errors.empty()) return std::nullopt;
    return route.accept(req);
  } catch (const std::exception& e) {
    get_logger("korvane.http")->error("Exception in WebSocket {}: {}", req.path, describe(e));
  } catch (...) {
    get_logger("korvane.http")->error("Exception in WebSocket {}: unknown error", req.path);
  }
  return std::nullopt;
}

}  // namespace korvane::web
