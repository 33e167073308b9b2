#pragma once
// Requests and responses as route handlers see them. Kept free of Beast so
// that routers compile quickly; only the server translates to the wire.
#include <atomic>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/validation.h"

namespace korvane::web {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// Case-insensitive header look-up; the first one of that name.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// Compact JSON as it goes on the wire: UTF-8, no white space, invalid bytes
// replaced rather than thrown on.
std::string dump_json(const Json& value);

// Reduces a download name to letters, digits, '.', '-' and '_' so that it can
// stand in a quoted header parameter.
std::string safe_filename(std::string_view name);

// An answer with a status and a JSON "detail" (text or list), raised by
// guards and handlers; the layer turns it into the response.
class HttpError : public std::exception {
 public:
  HttpError(unsigned status, Json detail, Headers headers = {});
  unsigned status() const noexcept { return _status; }
  const Json& detail() const noexcept { return _detail; }
  const Headers& headers() const noexcept { return _headers; }
  const char* what() const noexcept override { return _text.c_str(); }

 private:
  unsigned _status;
  Json _detail;
  Headers _headers;
  std::string _text;
};

// Thrown by a handler that stops because its client has gone (see
// Cancellation); the layer then sends nothing and closes the connection.
class Abandoned : public std::exception {
 public:
  const char* what() const noexcept override { return "the client has gone"; }
};

// Set by the layer when a report's client is seen to have closed its
// connection (or the server closes it), and for every running request when
// the server stops; long handlers check it between pages, row batches or
// transactions. Copies share one flag.
class Cancellation {
 public:
  bool requested() const noexcept { return _flag->load(std::memory_order_relaxed); }
  // Any thread.
  void cancel() const noexcept { _flag->store(true, std::memory_order_relaxed); }
  // Throws Abandoned once cancelled.
  void check() const {
    if (requested()) throw Abandoned();
  }

 private:
  std::shared_ptr<std::atomic<bool>> _flag = std::make_shared<std::atomic<bool>>(false);
};

struct Request {
  std::string method;        // as sent, e.g. "GET"
  std::string target;        // raw request target
  std::string path;          // raw path, still percent-encoded
  std::string query_string;  // raw, without '?'; never logged
  Headers headers;
  std::string body_text;
  std::string client;  // "address:port"

  // Filled by the layer before a handler runs.
  Values path_params;
  Values query;
  Values body;
  std::string current_user;  // the last guard's result
  // Set when its client goes (watched on report routes only) and when the
  // server stops.
  Cancellation cancel;

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

class Response {
 public:
  unsigned status = 200;
  Headers headers;
  std::string body;
  // When set, the body is streamed from this file instead.
  std::optional<std::filesystem::path> file;

  static Response json(const Json& value, unsigned status = 200);
  static Response text(std::string text, unsigned status = 200);
  static Response empty(unsigned status);
  // A file on disk, streamed as a download.
  static Response file_download(std::filesystem::path path, std::string media_type, std::string_view download_name);
  // Bytes built in memory, sent as a download.
  static Response attachment(std::string bytes, std::string media_type, std::string_view download_name);

  // Replaces any header of that name.
  Response& set_header(std::string name, std::string value);
  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// A guard admits a request and returns who it is (the handler's
// current_user), or raises HttpError.
using Guard = std::function<std::string(const Request&)>;
using Handler = std::function<Response(Request&)>;

}  // namespace korvane::web
