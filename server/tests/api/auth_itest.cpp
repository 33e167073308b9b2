// The assembled application on a loopback port with real storage: bearer
// guards, administrator sign-in, the current user, GET / and health.
#include <atomic>
#include <regex>

#include <gtest/gtest.h>

#include "api/app.h"
#include "api/auth_router.h"
#include "api/deps.h"
#include "support/test_support.h"
#include "support/web_support.h"

namespace korvane {
namespace {

using korvane::testing::HttpClient;
using korvane::testing::TestServer;
using web::Headers;
using web::Json;

// A monotonic clock the test moves by hand; read from worker threads.
struct FakeClock {
  // Time starts at zero and passes only when a test adds to this, so an expiry can be hit to the
  // millisecond without sleeping.
  std::atomic<int64_t> offset_ms{0};
  // The returned function holds a pointer to this clock and reads the offset on each call. The
  // clock must therefore stay at its address and outlive the service that was given the function.
  AuthService::Now fn() {
    return [this] { return AuthService::Clock::time_point(std::chrono::milliseconds(offset_ms.load())); };
  }
};

// Fixture that runs the whole application over its own members. Nothing listens until start() is
// called, which lets a test put rows into _db first; _server and _client are null until then.
// Tests also reach into _auth and _db directly while the server runs, and see the effect in the
// next answer.
class AppTest : public korvane::testing::TempDirTest {
 protected:
  // Passing nullopt starts the application with no administrator password set; the default matches
  // the one login() sends.
  void start(std::optional<std::string> password = "s3cret") {
    _cfg.ADMIN_USERNAME = "admin";
    _cfg.ADMIN_PASSWORD = std::move(password);
    // The application works on these same objects, not on copies of their state: a token issued
    // through _auth or a notification added through _db by a test shows up in later answers.
    web::App app = create_app(_cfg, _auth, _db, _notices);
    // A route guarded by the service token, as every data router will be.
    app.include(web::Router("/api/test", {}, require_auth(_auth, _cfg.ADMIN_USERNAME))
                    .get("/whoami", [](web::Request& r) { return web::Response::json({{"user", r.current_user}}); }));
    // The server comes first because the client needs the port it was given.
    _server = std::make_unique<TestServer>(std::move(app));
    _client = std::make_unique<HttpClient>(_server->port());
  }

  // Signs in with the default credentials and returns a service token. It needs start() to have
  // run with the default password. The status is checked with EXPECT because gtest's ASSERT macros
  // cannot be used in a function that returns a value.
  std::string login() {
    auto r = _client->post("/api/auth/login", R"({"username":"admin","password":"s3cret"})");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["token"].get<std::string>();
  }

  Config _cfg;
  // Declared before _auth, whose initializer takes a function pointing at this clock; members are
  // built in declaration order and destroyed in reverse.
  FakeClock _clock;
  // Tokens live 60 seconds on the fake clock.
  AuthService _auth{60, _clock.fn()};
  ALPRDatabase _db;
  NotificationService _notices;
  // Declared after the objects the application works on, so that the server is destroyed before
  // them.
  std::unique_ptr<TestServer> _server;
  std::unique_ptr<HttpClient> _client;
};

// The two token kinds are not interchangeable: /whoami takes a service token and refuses a user
// token, and /me refuses a service token. Each refusal has its own text, which the cases compare
// byte for byte.
TEST_F(AppTest, GuardsAnswer401WithTheirTexts) {
  start();
  const std::string service = login();
  const std::string user = _auth.issue_user_token("alice");
  struct Case {
    const char* target;
    // nullopt sends no header at all, which is a different input from a header whose scheme has no
    // token behind it.
    std::optional<std::string> authorization;
    unsigned status;
    const char* body;
    bool challenge;  // WWW-Authenticate: Bearer
  };
  // The scheme name is matched without regard to case, and extra blanks around the token are
  // dropped. Where no bearer token can be read (no header, another scheme, or nothing but blanks
  // after Bearer) the answer is "Not authenticated" with a challenge. Where a token is read but
  // refused, the text differs and there is no challenge.
  const Case cases[] = {
      {"/api/test/whoami", std::nullopt, 401, R"({"detail":"Not authenticated"})", true},
      {"/api/test/whoami", "Basic YWRtaW46czNjcmV0", 401, R"({"detail":"Not authenticated"})", true},
      {"/api/test/whoami", "Bearer", 401, R"({"detail":"Not authenticated"})", true},
      {"/api/test/whoami", "Bearer   ", 401, R"({"detail":"Not authenticated"})", true},
      {"/api/test/whoami", "Bearer not-a-token", 401, R"({"detail":"Invalid token"})", false},
      {"/api/test/whoami", "Bearer " + user, 401, R"({"detail":"Invalid token"})", false},
      {"/api/test/whoami", "bearer " + service, 200, R"({"user":"admin"})", false},
      {"/api/test/whoami", "BEARER   " + service + "   ", 200, R"({"user":"admin"})", false},
      {"/api/auth/me", "Bearer " + service, 401, R"({"detail":"Invalid or expired user session token"})", false},
      {"/api/auth/me", std::nullopt, 401, R"({"detail":"Not authenticated"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " with " + c.authorization.value_or("(none)"));
    Headers headers;
    if (c.authorization) headers.emplace_back("Authorization", *c.authorization);
    auto r = _client->get(c.target, headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // An absent header is read as empty text, so the cases without a challenge also prove that
    // none is sent.
    EXPECT_EQ(r.header("WWW-Authenticate").value_or(""), c.challenge ? "Bearer" : "");
  }
  // A token in the query string is not looked at.
  EXPECT_EQ(_client->get("/api/test/whoami?token=" + service).body, R"({"detail":"Not authenticated"})");
}

// Lifetimes run from each token's own issue. The first is issued at 0 ms and the second at 30,000
// ms. At 60,001 ms the first is 1 ms past its 60 seconds, while the second is only 30,001 ms old.
TEST_F(AppTest, ServiceTokensLiveTheirLifetimeEach) {
  start();
  const std::string first = login();
  _clock.offset_ms += 30'000;
  const std::string second = login();
  EXPECT_NE(first, second);
  // A second sign-in does not end the first session: both tokens work side by side.
  for (const auto& t : {first, second})
    EXPECT_EQ(_client->get("/api/test/whoami", {{"Authorization", "Bearer " + t}}).body, R"({"user":"admin"})");
  _clock.offset_ms += 30'001;  // past the first token's lifetime only
  EXPECT_EQ(_client->get("/api/test/whoami", {{"Authorization", "Bearer " + first}}).body,
            R"({"detail":"Invalid token"})");
  EXPECT_EQ(_client->get("/api/test/whoami", {{"Authorization", "Bearer " + second}}).status, 200);
}

// Bodies that crashed the server (deep nesting) or answered 500 (numbers
// beyond a double) before anyone signs in: a 422 json_invalid (413 from the
// head when past the sign-in's body limit), answers that do not grow with
// the input, and a server that goes on serving.
TEST_F(AppTest, HostileSignInBodiesAreRefusedAndTheServerGoesOn) {
  start();
  // Writes the opening text depth times and then the closing text as often, so nested(2, "[", "]")
  // gives [[]].
  auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    std::string name, body, type;
  };
  // The nesting limit counts the body's own object. With 64 arrays inside it the depth is 65 and
  // the parser refuses; with 63 it is 64, the parse succeeds and the field check then reports that
  // a list is not a string. The NUL case passes its length of 33, since a plain C string would end
  // at the NUL. The last two cases derive their size from the limit, the final one coming to 32
  // bytes below it, so they reach the parser whatever the limit is.
  const Case cases[] = {
      {"deep arrays", nested(60000, "[", "]"), "json_invalid"},
      {"deep objects in a field", R"({"username":)" + nested(60000, R"({"a":)", "}") + R"(,"password":"x"})",
       "json_invalid"},
      {"one level too deep", R"({"username":)" + nested(64, "[", "]") + R"(,"password":"x"})", "json_invalid"},
      {"number beyond a double", R"({"a":1e999})", "json_invalid"},
      {"negative number beyond a double", R"({"username":"admin","password":-1e400})", "json_invalid"},
      {"invalid UTF-8", "{\"username\":\"\xff\",\"password\":\"x\"}", "json_invalid"},
      {"NUL byte", std::string("{\"username\":\"a\0b\",\"password\":\"x\"}", 33), "json_invalid"},
      {"deep but allowed", R"({"username":)" + nested(63, "[", "]") + R"(,"password":"x"})", "string_type"},
      {"long text in a list", R"({"username":[")" + std::string(100000, 'u') + R"("],"password":"x"})",
       "string_type"},
      {"deep arrays within the body limit", nested(static_cast<int>(kMaxAccountBodyBytes / 2) - 1, "[", "]"), "json_invalid"},
      {"long text in a list within the body limit",
       R"({"username":[")" + std::string(kMaxAccountBodyBytes - 64, 'u') + R"("],"password":"x"})", "string_type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = _client->post("/api/auth/login", c.body, {{"Content-Type", "application/json"}});
    if (c.body.size() > kMaxAccountBodyBytes) {  // refused from its head, before a byte of it is parsed
      EXPECT_EQ(r.status, 413);
      continue;
    }
    // A wrong status ends the test here, before the body is read as an error list; only its first
    // 300 characters are printed because the inputs are large.
    ASSERT_EQ(r.status, 422) << r.body.substr(0, 300);
    EXPECT_EQ(r.json()["detail"][0]["type"], c.type);
    // A fixed bound, though some inputs hold up to 100,000 characters: an answer that echoed the
    // refused value would break it.
    EXPECT_LT(r.body.size(), 2048u);
  }
  // The 9 in the location is the zero-based offset of the number's last digit: the text before the
  // number fills offsets 0 to 4 and 1e999 fills 5 to 9.
  auto number = _client->post("/api/auth/login", R"({"a":1e999})");
  EXPECT_EQ(number.body,
            R"({"detail":[{"type":"json_invalid","loc":["body",9],"msg":"JSON decode error","input":{}}]})");
  EXPECT_EQ(_client->get("/api/health").status, 200);
  // Called for its own check of status 200: a proper sign-in still works after all the refused
  // ones.
  login();
}

// Name and password must match exactly, with no case folding and no trimming. A wrong name and a
// wrong password get the same answer, so it does not tell which of the two was wrong. Bodies of
// the wrong shape are a 422 and never reach that comparison.
TEST_F(AppTest, AdministratorSignIn) {
  start();
  struct Case {
    const char* body;
    unsigned status;
    // Null in the 401 cases, where the loop compares the fixed text instead.
    const char* detail_type;  // for 422
  };
  const Case cases[] = {
      {R"({"username":"admin","password":"wrong"})", 401, nullptr},
      {R"({"username":"root","password":"s3cret"})", 401, nullptr},
      {R"({"username":"Admin","password":"s3cret"})", 401, nullptr},
      {R"({"username":"admin ","password":"s3cret"})", 401, nullptr},
      {R"({"username":"admin","password":"s3cret "})", 401, nullptr},
      {R"({"username":"admin"})", 422, "missing"},
      {R"({"username":"admin","password":12345})", 422, "string_type"},
      {R"({"username":"admin","password":null})", 422, "string_type"},
      {R"(username=admin&password=s3cret)", 422, "json_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = _client->post("/api/auth/login", c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(r.body, R"({"detail":"Invalid credentials"})");
    } else {
      EXPECT_EQ(r.json()["detail"][0]["type"], c.detail_type) << r.body;
    }
  }
  // Neither the order of the keys nor an unknown key matters.
  auto ok = _client->post("/api/auth/login", R"({"password":"s3cret","username":"admin","extra":1})");
  ASSERT_EQ(ok.status, 200);
  auto body = ok.json();
  // The token is the only key in the answer.
  EXPECT_EQ(body.size(), 1u);
  EXPECT_TRUE(std::regex_match(body["token"].get<std::string>(), std::regex("[0-9a-f]{64}")));
}

// An unset password must not behave like an empty one, which is why the first body sends an empty
// password.
TEST_F(AppTest, WithoutAConfiguredPasswordEverySignInIsRefused) {
  start(std::nullopt);
  for (const char* body : {R"({"username":"admin","password":""})", R"({"username":"admin","password":"s3cret"})"}) {
    auto r = _client->post("/api/auth/login", body);
    EXPECT_EQ(r.status, 401) << body;
    EXPECT_EQ(r.body, R"({"detail":"Invalid credentials"})");
  }
}

TEST_F(AppTest, CurrentUserFromAUserSessionToken) {
  // The user is stored under this exact spelling, and the token below is issued for the same name;
  // /me uses that name to find the row.
  _db.create_user("Alice", "password1");
  start();
  // The token is taken from _auth directly, so the test depends on no user sign-in route.
  auto r = _client->get("/api/auth/me", {{"Authorization", "Bearer " + _auth.issue_user_token("Alice")}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = r.json();
  EXPECT_EQ(body["success"], true);
  EXPECT_TRUE(body["error_msg"].is_null());
  std::vector<std::string> keys;
  for (const auto& [k, _] : body["content"].items()) keys.push_back(k);
  // The full list in order: a further column of the user's row appearing in the answer would fail
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"user_id", "username", "email", "created_at", "last_login"}));
  EXPECT_EQ(body["content"]["username"], "Alice");
  EXPECT_TRUE(body["content"]["email"].is_null());

  // The token outlived its user's row.
  auto gone = _client->get("/api/auth/me", {{"Authorization", "Bearer " + _auth.issue_user_token("ghost")}});
  // The token itself is valid, so this is a missing user and not a failed sign-in: 404, not 401.
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, R"({"detail":"User not found"})");
}

TEST_F(AppTest, RootHealthAndTheCommonAnswers) {
  start();
  EXPECT_EQ(_client->get("/").body, R"({"name":"Korvane Unified API"})");
  EXPECT_EQ(_client->get("/api/health").body, R"({"status":"healthy","unread_notifications":0})");
  // Written straight to storage while the server runs; the next health answer must count it, so
  // the figure cannot be one kept from start-up.
  _db.add_notification("engine_down_1", "critical", "engine", "Camera stopped", "Camera 1 stopped");
  EXPECT_EQ(_client->get("/api/health").body, R"({"status":"healthy","unread_notifications":1})");

  auto missing = _client->get("/api/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"detail":"Not Found"})");
  // The path exists but not for this method, which is told apart from the 404 of an unknown path.
  EXPECT_EQ(_client->request("DELETE", "/").status, 405);
  // A trailing slash is redirected to the path without it. Status 307 makes a client repeat the
  // same method and body, and the Location is a full address with host and port.
  auto redirect = _client->get("/api/health/");
  EXPECT_EQ(redirect.status, 307);
  EXPECT_EQ(redirect.header("Location").value_or(""), _server->url("/api/health"));

  // A browser's preflight carries no Authorization header, so it has to be answered before any
  // bearer guard. The requested header names come back as they were sent.
  auto pre = _client->request("OPTIONS", "/api/logs/query", "",
                              {{"Origin", "http://operator.local"},
                               {"Access-Control-Request-Method", "POST"},
                               {"Access-Control-Request-Headers", "authorization,content-type"}});
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin").value_or(""), "*");
  EXPECT_EQ(pre.header("Access-Control-Allow-Headers").value_or(""), "authorization,content-type");
  // Browsers refuse a wildcard origin combined with credentials, so the credentials header must
  // stay absent while the origin is "*".
  EXPECT_FALSE(pre.header("Access-Control-Allow-Credentials"));
}

}  // namespace
}  // namespace korvane
