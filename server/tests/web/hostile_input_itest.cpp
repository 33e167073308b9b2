// Bad input against the whole route set on a loopback server: a fixed-seed
// run of a few thousand requests (malformed JSON, wrong types, numbers out
// of every range, invalid UTF-8, NUL bytes, deep nesting, oversized bodies
// and headers, requests cut short), then directed extremes of the paged
// routes. No answer may be a server error, every JSON answer must parse,
// and the server must still serve afterwards. Under the sanitizers this
// also catches overflows and stack exhaustion.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/app.h"
#include "api/services.h"
#include "support/loopback_socket.h"
#include "support/test_support.h"
#include "support/web_support.h"

namespace korvane {
namespace {

using korvane::testing::connect_loopback;
using korvane::testing::HttpClient;
using korvane::testing::HttpReply;
using korvane::testing::TestServer;
using Rng = std::mt19937;

constexpr std::size_t kBodyLimit = 256 * 1024;

// Sends the bytes on a fresh connection, closes the sending side, and gives
// the status code of the answer (0 when the server closed without one).
int raw_exchange(unsigned short port, const std::string& bytes) {
  const int fd = connect_loopback(port, std::chrono::seconds(5));
  if (fd < 0) return -1;
  // The server may answer (413, 431) and close before taking everything.
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0 && answer.size() < 65536;)
    answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (answer.empty()) return 0;
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return -2;
  return std::stoi(answer.substr(9, 3));
}

int pick(Rng& rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

template <typename T, std::size_t N>
const T& one_of(Rng& rng, const T (&items)[N]) {
  return items[static_cast<std::size_t>(pick(rng, static_cast<int>(N)))];
}

const char* const kNumbers[] = {
    "0",     "-0",          "1",     "-1",    "1e999",  "-1e999",       "1e-400", "9223372036854775807",
    "1.5",   "-2.5e3",      "0.0",   "NaN",   "-",      "Infinity",     "0x10",   "9223372036854775808",
    "01",    "1e",          "1.",    ".5",    "2e308",  "-9223372036854775808", "-9223372036854775809",
    "18446744073709551616", "123456789012345678901234567890",
};

const char* const kFields[] = {
    "username", "password", "email", "username_email", "code", "reset_token", "new_password", "name",
    "location", "rtsp_url", "monitoring_line", "entrance_direction", "camera_id", "plate_number", "start_date",
    "end_date", "day", "month", "year", "limit", "offset", "plates", "label", "notes", "active", "mode",
    "notification_id", "token", "x", "y"};

std::string random_text(Rng& rng) {
  static const char* const pieces[] = {
      "a", "KV7342", " ", "\\u0000", "\\ud800", "\\\"", "\\\\", "\\n", "\\u00e9", "\xc3\xa9", "\xf0\x9f\x9a\x97",
      "\xff", "\xc3", "\xed\xa0\x80", "<NUL>", "\\x", "%", "'; DROP TABLE users; --",
      "2024-02-30", "2024-01-05T10:00:00+02:00", "../../etc/passwd", "\t", "\\u"};
  std::string out;
  const int n = pick(rng, 10) == 0 ? 2000 + pick(rng, 20000) : pick(rng, 12);
  for (int i = 0; i < n; ++i) {
    const std::string piece = one_of(rng, pieces);
    if (piece == "<NUL>")
      out.push_back('\0');
    else
      out += piece;
  }
  return out;
}

std::string random_value(Rng& rng, int depth);

std::string random_container(Rng& rng, int depth) {
  const bool object = pick(rng, 2) == 0;
  std::string out = object ? "{" : "[";
  const int n = pick(rng, depth > 3 ? 2 : 5);
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    if (object) out += "\"" + std::string(one_of(rng, kFields)) + "\":";
    out += random_value(rng, depth + 1);
  }
  return out + (object ? "}" : "]");
}

std::string nested(int levels, bool objects) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += objects ? "{\"a\":" : "[";
  out += "1";
  for (int i = 0; i < levels; ++i) out += objects ? "}" : "]";
  return out;
}

std::string random_value(Rng& rng, int depth) {
  switch (pick(rng, depth > 6 ? 5 : 8)) {
    case 0: return one_of(rng, kNumbers);
    case 1: return "\"" + random_text(rng) + "\"";
    case 2: return one_of(rng, {"true", "false", "null", "tru", "nul"});
    case 3: return std::to_string(std::uniform_int_distribution<int64_t>()(rng));
    case 4: return "\"" + std::string(one_of(rng, kFields)) + "\"";
    case 5: return pick(rng, 20) == 0 ? nested(50 + pick(rng, 20000), pick(rng, 2) == 0) : random_container(rng, depth);
    default: return random_container(rng, depth);
  }
}

// An object with the routes' own field names holding values of any kind,
// sometimes cut short, with a byte changed, or not JSON at all.
std::string random_body(Rng& rng) {
  std::string body = "{";
  const int n = 1 + pick(rng, 5);
  for (int i = 0; i < n; ++i) {
    if (i) body += ",";
    body += "\"" + std::string(one_of(rng, kFields)) + "\":" + random_value(rng, 1);
  }
  body += "}";
  switch (pick(rng, 10)) {
    case 0: return body.substr(0, static_cast<std::size_t>(pick(rng, static_cast<int>(body.size()))));
    case 1: body[static_cast<std::size_t>(pick(rng, static_cast<int>(body.size())))] = static_cast<char>(pick(rng, 256)); return body;
    case 2: return random_value(rng, 0);
    case 3: return "";
    case 4: return std::string(kBodyLimit + 1 + static_cast<std::size_t>(pick(rng, 1000)), '[');
    default: return body;
  }
}

std::string percent_encoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
      out.push_back(static_cast<char>(c));
    else
      out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

std::string random_param(Rng& rng) {
  switch (pick(rng, 4)) {
    case 0: return one_of(rng, kNumbers);
    case 1: return percent_encoded(random_text(rng).substr(0, 300));
    case 2: return one_of(rng, {"%", "%zz", "%ff", "%00", "%C3", "true", "", "2024-13-45"});
    default: return std::to_string(std::uniform_int_distribution<int64_t>()(rng));
  }
}

struct Route {
  const char* method;
  const char* path;  // "{}" marks the path parameter
  bool body;
};

const Route kRoutes[] = {
    {"POST", "/api/auth/login", true},
    {"POST", "/api/auth/user_login", true},
    {"POST", "/api/auth/register", true},
    {"POST", "/api/auth/register/verify-totp", true},
    {"POST", "/api/auth/forgot-password/verify-totp", true},
    {"POST", "/api/auth/forgot-password/reset", true},
    {"GET", "/api/auth/me", false},
    {"POST", "/api/cameras", true},
    {"GET", "/api/cameras", false},
    {"PUT", "/api/cameras/{}", true},
    {"POST", "/api/cameras/{}/stop", false},
    {"POST", "/api/cameras/{}/delete", false},
    {"GET", "/api/cameras/snapshot/{}", false},
    {"POST", "/api/logs/query", true},
    {"GET", "/api/logs/camera/{}", false},
    {"GET", "/api/logs/recent", false},
    {"GET", "/api/logs/plate/{}", false},
    {"GET", "/api/logs/stats/summary", false},
    {"GET", "/api/logs/stats/camera/{}", false},
    {"POST", "/api/dwell/visits", true},
    {"GET", "/api/dwell/active", false},
    {"GET", "/api/dwell/plate/{}", false},
    {"POST", "/api/dwell/stats", true},
    {"POST", "/api/dwell/vehicles", true},
    {"GET", "/api/alerts/config", false},
    {"PUT", "/api/alerts/config", true},
    {"GET", "/api/alerts/watchlist", false},
    {"POST", "/api/alerts/watchlist", true},
    {"POST", "/api/alerts/watchlist/bulk", true},
    {"GET", "/api/alerts/watchlist/{}", false},
    {"PUT", "/api/alerts/watchlist/{}", true},
    {"DELETE", "/api/alerts/watchlist/{}", false},
    {"GET", "/api/notifications", false},
    {"POST", "/api/notifications/read", true},
    {"DELETE", "/api/notifications", false},
};

// Requests at the level of bytes: broken request lines and headers,
// oversized parts, requests that stop half-way.
std::string random_raw_request(Rng& rng) {
  switch (pick(rng, 8)) {
    case 0: return "GET /api/health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000 + pick(rng, 5000), 'a') + "\r\n\r\n";
    case 1: return "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBodyLimit + 1) + "\r\n\r\n{";
    case 2: return "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"user";
    case 3: return "GET /api/hea";
    case 4: return "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n";
    case 5: return std::string(one_of(rng, {"FOO", "G\0T", "get", "GET GET"})) + " /api/health HTTP/1.1\r\nHost: x\r\n\r\n";
    case 6: return "GET /api/health HTTP/9.9\r\nHost: x\r\nBad Header\r\n\r\n";
    default: {
      std::string junk;
      const int n = pick(rng, 400);
      for (int i = 0; i < n; ++i) junk.push_back(static_cast<char>(pick(rng, 256)));
      return junk + "\r\n\r\n";
    }
  }
}

class HostileInput : public korvane::testing::TempDirTest {
 protected:
  HostileInput() {
    Config cfg;
    cfg.ADMIN_USERNAME = "admin";
    cfg.ADMIN_PASSWORD = "s3cret";
    cfg.STORAGE_ROOT = (tmp / "storage").string();
    cfg.ENCRYPTED_MODELS_DIR = (tmp / "models").string();
    _state = std::make_unique<KorvaneApp>(cfg, (tmp / "data" / "korvane.db").string());
    auto options = TestServer::quiet_options();
    options.body_limit = kBodyLimit;
    _server = std::make_unique<TestServer>(create_app(*_state), options);
    _token = _state->auth.issue_token();
  }
  ~HostileInput() override {
    _server.reset();
    _state.reset();
  }

  // A 5xx answer, or a JSON answer that does not parse, as a failure text.
  static std::string fault_of(const HttpReply& r) {
    if (r.status == 0 || r.status >= 500) return "status " + std::to_string(r.status) + ": " + r.body.substr(0, 200);
    const auto type = r.header("Content-Type");
    if (type && type->starts_with("application/json") && !nlohmann::json::accept(r.body))
      return "unparsable answer: " + r.body.substr(0, 200);
    return "";
  }

  std::unique_ptr<KorvaneApp> _state;
  std::unique_ptr<TestServer> _server;
  std::string _token;
};

TEST_F(HostileInput, FixedSeedRunOfBadRequestsNeverFailsTheServer) {
  Rng rng(20251217);
  HttpClient client(_server->port());
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    if (pick(rng, 10) == 0) {
      const std::string bytes = random_raw_request(rng);
      const int status = raw_exchange(_server->port(), bytes);
      EXPECT_TRUE(status == 0 || (status >= 400 && status < 500) || status == 200)
          << "request " << i << ": " << status << " for " << bytes.substr(0, 80);
      continue;
    }
    const Route& route = one_of(rng, kRoutes);
    std::string target = route.path;
    if (auto at = target.find("{}"); at != std::string::npos) target.replace(at, 2, random_param(rng));
    if (pick(rng, 2) == 0) {
      target += "?";
      for (int k = pick(rng, 3); k >= 0; --k)
        target += std::string(one_of(rng, kFields)) + "=" + random_param(rng) + (k ? "&" : "");
    }
    web::Headers headers;
    if (pick(rng, 8) != 0) headers.emplace_back("Authorization", "Bearer " + _token);
    if (pick(rng, 2) == 0) headers.emplace_back("Content-Type", "application/json");
    const std::string body = route.body || pick(rng, 4) == 0 ? random_body(rng) : "";
    const HttpReply r = client.request(route.method, target, body, headers);
    const std::string fault = fault_of(r);
    EXPECT_EQ(fault, "") << "request " << i << ": " << route.method << " " << target.substr(0, 200) << "\n"
                         << body.substr(0, 300);
    if (r.status == 422 || r.status == 413) ++refused;
    if (HasFailure()) break;  // the first fault is the one to read
  }
  EXPECT_GT(refused, 500) << "the run reaches validation";

  HttpClient fresh(_server->port());
  EXPECT_EQ(fresh.get("/api/health").status, 200);
  EXPECT_EQ(fresh.post("/api/auth/login", R"({"username":"admin","password":"s3cret"})").status, 200);
}

// Paging values at the ends of their range on every paged route: an answer,
// never an overflow.
TEST_F(HostileInput, PagedRoutesTakeExtremeValues) {
  HttpClient client(_server->port());
  const web::Headers bearer{{"Authorization", "Bearer " + _token}};
  const ALPRDatabase& db = *_state->db;
  const int64_t camera = db.add_camera(db.create_user("owner", "pw"), "Gate");
  for (int i = 0; i < 3; ++i)
    db.add_log({.camera_id = camera,
                .plate_number = "KV7342",
                .confidence = 0.9,
                .direction = "in",
                .log_id = "log" + std::to_string(i)});
  const std::string values[] = {"9223372036854775807", "-9223372036854775808", "9223372036854775808", "-1", "0"};
  const std::string id = std::to_string(camera);
  for (const auto& limit : values)
    for (const auto& offset : values) {
      SCOPED_TRACE("limit " + limit + ", offset " + offset);
      const std::string query = "?limit=" + limit + "&offset=" + offset;
      for (const std::string& target : {"/api/logs/camera/" + id + query, "/api/logs/plate/KV7342" + query,
                                        "/api/logs/recent?limit=" + limit, "/api/dwell/plate/KV7342" + query}) {
        const auto r = client.get(target, bearer);
        EXPECT_TRUE(r.status == 200 || r.status == 422) << target << ": " << r.status << " " << r.body;
      }
      const std::string body = R"({"limit":)" + limit + R"(,"offset":)" + offset + "}";
      for (const char* target : {"/api/logs/query", "/api/dwell/visits", "/api/dwell/vehicles", "/api/dwell/stats"}) {
        const auto r = client.post(target, body, bearer);
        EXPECT_TRUE(r.status == 200 || r.status == 422) << target << ": " << r.status << " " << r.body;
      }
    }
  // Every row, or none, where the values are taken.
  const auto all = client.get("/api/logs/plate/KV7342?limit=9223372036854775807&offset=0", bearer);
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.json()["content"]["logs"].size(), 3u);
  const auto none = client.get("/api/logs/plate/KV7342?limit=1&offset=9223372036854775807", bearer);
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.json()["content"]["logs"].size(), 0u);
}

}  // namespace
}  // namespace korvane
