// Accounts routes on a loopback server with real storage: user sign-in,
// registration with TOTP enrolment, password reset. Codes come from
// oathtool, QR images are read back with zbarimg.
#include <sodium.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "api/app.h"
#include "support/test_support.h"
#include "support/web_support.h"

namespace korvane {
namespace {

using korvane::testing::HttpClient;
using korvane::testing::HttpReply;
using korvane::testing::run_command;
using korvane::testing::TestServer;
using web::Json;

// oathtool's code for the step `steps` away from the present one.
std::string code_at(const std::string& secret, int steps = 0) {
  // The -N option sets the clock oathtool calculates with, and a step lasts 30 seconds: at time
  // 1000, steps = -1 asks for the code at 970.
  auto r = run_command(
      {"/usr/bin/oathtool", "--totp", "-b", secret, "-N", "@" + std::to_string(std::time(nullptr) + steps * 30)});
  EXPECT_EQ(r.status, 0);
  auto lines = r.lines();
  // With no output the test goes on with an empty code instead of reading past the end; the status
  // check above has then normally recorded the failure.
  return lines.empty() ? "" : lines.front();
}

// Codes of neighbouring steps are only meaningful when no step boundary
// passes before the server checks them: start early in a step.
void wait_for_fresh_step() {
  while (std::time(nullptr) % 30 >= 25) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Each test gets its own storage and a running server. Requests go over HTTP through the helpers,
// while _db is also used directly, to check what a route stored or to set up a state without using
// the routes.
class AccountsTest : public korvane::testing::TempDirTest {
 protected:
  // By the time the constructor body runs, the members declared below are already built, so
  // start() can use them.
  AccountsTest() { start(); }

  void start() {
    _cfg.ADMIN_USERNAME = "admin";
    _cfg.ADMIN_PASSWORD = "s3cret";
    // The server comes first because the client needs its port. After a restart the app is built
    // again from the same _cfg, _auth, _db and _notices objects; only what the app itself held is
    // lost, and _service is replaced by a new token.
    _server = std::make_unique<TestServer>(create_app(_cfg, _auth, _db, _notices));
    _client = std::make_unique<HttpClient>(_server->port());
    _service = _auth.issue_token();
  }
  // A new server process on the same database file: memory starts empty.
  void restart() {
    _client.reset();
    _server.reset();
    start();
  }

  HttpReply post(const std::string& path, const Json& body) {
    // Sends the service token, which these routes demand before they look at the body. Tests of
    // the guard itself call _client directly.
    return _client->post(path, body.dump(), {{"Authorization", "Bearer " + _service}});
  }
  // Registers and returns the answer's secret.
  std::string register_user(const std::string& username, const std::string& password, Json email = nullptr) {
    auto r = post("/api/auth/register", {{"username", username}, {"password", password}, {"email", email}});
    EXPECT_EQ(r.status, 201) << r.body;
    // The body is parsed only on success, so a refused registration shows up as a failed check and
    // an empty secret, not as an exception from a missing field.
    return r.status == 201 ? r.json()["totp_secret"].get<std::string>() : "";
  }
  HttpReply verify_enrolment(const std::string& username, const std::string& code) {
    return post("/api/auth/register/verify-totp", {{"username", username}, {"code", code}});
  }
  // Registered and enrolled through storage, so no code of the account has
  // been used yet.
  std::string enrolled_user(const std::string& username, const std::string& password) {
    const std::string secret = register_user(username, password);
    // Going through the verify-totp route would spend a code, and after that neither it nor an
    // earlier one could be used for a reset. The user must exist, since user_id is read from the
    // stored record.
    _db.enable_totp(stored_totp(username)["user_id"].get<int64_t>());
    return secret;
  }
  HttpReply sign_in(const std::string& identifier, const std::string& password) {
    return post("/api/auth/user_login", {{"username_email", identifier}, {"password", password}});
  }
  HttpReply forgot(const std::string& username, const std::string& code) {
    return post("/api/auth/forgot-password/verify-totp", {{"username", username}, {"code", code}});
  }
  // A code is good once and an accepted step shuts out earlier ones, so a test that needs several
  // tokens for one account must ask for rising steps: -1, then 0, then 1.
  std::string reset_token(const std::string& username, const std::string& secret, int steps = 0) {
    auto r = forgot(username, code_at(secret, steps));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json()["content"]["reset_token"].get<std::string>() : "";
  }
  HttpReply reset(const std::string& token, const std::string& new_password) {
    return post("/api/auth/forgot-password/reset", {{"reset_token", token}, {"new_password", new_password}});
  }
  // An unknown user gives JSON null, so comparing the result is fine, but a field can be read only
  // for a user who exists.
  Json stored_totp(const std::string& username) { return _db.get_totp_secret_by_username(username).value_or(nullptr); }

  // Members are built in the order declared, so the environment is set before _cfg, _auth and _db
  // are constructed. Keep this one first.
  korvane::testing::ScopedEnv _key{"KORVANE_SECRET_KEY", std::nullopt};
  Config _cfg;
  AuthService _auth{3600};
  ALPRDatabase _db;
  NotificationService _notices;
  // Declared after the objects handed to create_app, so the server is destroyed before them and no
  // request can reach storage that is already gone.
  std::unique_ptr<TestServer> _server;
  std::unique_ptr<HttpClient> _client;
  std::string _service;
};

// n characters, each from chars. (No <regex>: GCC 12 warns about it under
// the sanitizers.)
bool made_of(const std::string& text, std::size_t n, std::string_view chars) {
  // Sizes are in bytes, which equal characters for the ASCII sets below. Both halves are needed:
  // an empty text has no foreign character, and would pass without the length check.
  return text.size() == n && text.find_first_not_of(chars) == std::string::npos;
}
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  // The order of the fields is kept, and the callers compare against lists that are not
  // alphabetical, so a change in the order of an answer's fields fails the tests too.
  for (const auto& [k, _] : object.items()) out.push_back(k);
  return out;
}

std::string decode_qr(const std::string& base64, const std::filesystem::path& file) {
  // Base64 decodes to about three quarters of its length, so a buffer as long as the text is large
  // enough; length receives the true size.
  std::string png(base64.size(), '\0');
  size_t length = 0;
  // No characters are set to be ignored and no end pointer is passed, so libsodium reports an
  // error for a line break or any trailing text instead of stopping there quietly.
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(png.data()), png.size(), base64.data(),
                              base64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  // The stream is a temporary, closed at the end of this statement, so the image is completely
  // written before zbarimg opens it.
  std::ofstream(file, std::ios::binary).write(png.data(), static_cast<std::streamsize>(length));
  auto r = run_command({"/usr/bin/zbarimg", "--raw", "-q", file.string()});
  EXPECT_EQ(r.status, 0);
  auto lines = r.lines();
  return lines.empty() ? "" : lines.front();
}

TEST_F(AccountsTest, RegistrationAnswersWithTheSecretAndItsQrCode) {
  auto r = post("/api/auth/register",
                {{"username", "Jo Smith "}, {"password", "pw"}, {"email", "jo@example.com"}, {"extra", 1}});
  ASSERT_EQ(r.status, 201) << r.body;
  const Json body = r.json();
  EXPECT_EQ(keys(body), (std::vector<std::string>{"message", "user_id", "username", "qr_code", "totp_secret"}));
  EXPECT_EQ(body["message"],
            "Registration successful. Scan the QR code then call /register/verify-totp to complete setup.");
  EXPECT_EQ(body["username"], "Jo Smith ");  // as sent
  const std::string secret = body["totp_secret"];
  // 32 base32 characters of 5 bits each make 160 bits, a secret of 20 bytes.
  EXPECT_TRUE(made_of(secret, 32, kBase32)) << secret;
  // The address in the QR code keeps the name as sent, so its trailing blank appears as %20,
  // although storage drops that blank.
  EXPECT_EQ(decode_qr(body["qr_code"], tmp / "qr.png"),
            "otpauth://totp/Korvane:Jo%20Smith%20?secret=" + secret + "&issuer=Korvane");

  auto user = _db.get_user_by_username("jo smith");
  ASSERT_TRUE(user);
  EXPECT_EQ((*user)["user_id"], body["user_id"]);
  EXPECT_EQ((*user)["username"], "Jo Smith");
  EXPECT_EQ((*user)["email"], "jo@example.com");
  // The enrolment is kept with the account, sealed and not yet enabled.
  EXPECT_EQ(stored_totp("Jo Smith"), (Json{{"user_id", body["user_id"]}, {"totp_secret", secret}, {"totp_enabled", 0}}));
  auto record = _db.verify_login("Jo Smith", "pw");
  ASSERT_TRUE(record);
  // Here the secret is still in its sealed form, marked by the prefix, whereas stored_totp() above
  // gave it opened. Searching with rfind from position 0 tests for a prefix only.
  EXPECT_EQ((*record)["totp_secret"].get<std::string>().rfind("enc:v1:", 0), 0u);

  // E-mail absent or null is null; an empty text stays empty.
  const std::pair<Json, Json> emails[] = {{"absent", nullptr}, {nullptr, nullptr}, {"", ""}};
  int n = 0;
  for (const auto& [sent, stored] : emails) {
    const std::string name = "mail" + std::to_string(n++);
    Json req = {{"username", name}, {"password", "pw"}};
    // "absent" is a marker of this table: for it the key is left out of the request, which differs
    // from sending null.
    if (sent != "absent") req["email"] = sent;
    ASSERT_EQ(post("/api/auth/register", req).status, 201) << req.dump();
    EXPECT_EQ((*_db.get_user_by_username(name))["email"], stored) << req.dump();
  }
}

TEST_F(AccountsTest, TakenNamesAnswer409WithTheNameAsSent) {
  const std::string secret = register_user("alice", "pw");
  // The three spellings lead to one stored name, so each is refused, but the message repeats the
  // spelling received, tab included.
  for (const std::string name : {"alice", "ALICE", " alice\t"}) {
    auto r = post("/api/auth/register", {{"username", name}, {"password", "other"}});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json(), (Json{{"detail", "Username '" + name + "' already exists"}}));
  }
  // No new secret was drawn for the refused names.
  EXPECT_EQ(stored_totp("alice")["totp_secret"], secret);
  // Before a restart, a pending enrolment is found only under the exact name registered. A 400
  // here, with a valid code, shows that the refused attempt left none under its own spelling.
  EXPECT_EQ(verify_enrolment(" alice\t", code_at(secret)).status, 400);
}

// A name whose provisioning URI would not fit a QR code is refused before
// anything is stored; the longest accepted name fits even in four-byte
// characters, every byte percent-encoded.
TEST_F(AccountsTest, RegistrationRefusesNamesTooLongForTheQrCode) {
  std::string longest;
  // 150 characters of four bytes are 600 bytes, and percent-encoding turns each byte into three
  // characters, so the name alone takes 1800 characters of the QR code.
  for (int i = 0; i < 150; ++i) longest += "\xF0\x9D\x94\xB8";  // U+1D538
  auto ok = post("/api/auth/register", {{"username", longest}, {"password", "pw"}});
  ASSERT_EQ(ok.status, 201) << ok.body.substr(0, 300);
  EXPECT_EQ(decode_qr(ok.json()["qr_code"], tmp / "long.png").rfind("otpauth://totp/Korvane:%F0%9D%94%B8", 0), 0u);

  // 151 is the first length refused and is echoed whole; 2300 goes past the 1024 characters at
  // which the echo is cut.
  for (std::size_t length : {151u, 2300u}) {
    const std::string name(length, 'n');
    auto r = post("/api/auth/register", {{"username", name}, {"password", "pw"}});
    EXPECT_EQ(r.status, 422) << length;
    const Json error = r.json()["detail"][0];
    EXPECT_EQ(error["type"], "string_too_long");
    EXPECT_EQ(error["loc"], (Json{"body", "username"}));
    EXPECT_EQ(error["msg"], "String should have at most 150 characters");
    EXPECT_EQ(error["input"], name.substr(0, 1024)) << "the echo is cut short";
    EXPECT_FALSE(_db.get_user_by_username(name)) << length;
  }
}

// A code counts once per account, whichever check accepted it (RFC 6238,
// 5.2): the enrolment's code does not open a reset, a reset code gives one
// token, and an earlier step is refused too. A restart remembers it.
TEST_F(AccountsTest, EachCodeIsAcceptedOnce) {
  const std::string secret = register_user("Hana", "pw");
  wait_for_fresh_step();
  // The three codes are worked out together, before any request, so that they belong to
  // neighbouring steps even if the clock moves on during the test.
  const std::string now = code_at(secret), before = code_at(secret, -1), next = code_at(secret, 1);
  EXPECT_EQ(verify_enrolment("Hana", now).status, 200);
  EXPECT_EQ(forgot("hana", now).status, 401);
  EXPECT_EQ(forgot("hana", before).status, 401);
  // The following step is still open because it is later than the one just accepted. From then on
  // it is the latest one used, so both it and the present code are refused.
  EXPECT_EQ(forgot("hana", next).status, 200);
  EXPECT_EQ(forgot("hana", next).status, 401);
  restart();
  // The app's memory is new, so this refusal can come only from the step number kept in the
  // database.
  EXPECT_EQ(forgot("hana", next).status, 401);
  EXPECT_EQ(forgot("hana", now).status, 401);
}

// The same code sent many times at once yields one reset token.
TEST_F(AccountsTest, ConcurrentUsesOfOneCodeGiveOneResetToken) {
  const std::string secret = enrolled_user("ivan", "pw");
  wait_for_fresh_step();
  // Built once and shared, so the threads send the same code even if a step boundary passes while
  // they start.
  const std::string body = Json{{"username", "ivan"}, {"code", code_at(secret)}}.dump();
  std::atomic<int> accepted{0}, refused{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i)
    senders.emplace_back([&] {
      // Each thread has a client of its own, so the requests can really overlap on the server.
      HttpClient client(_server->port());
      auto r = client.post("/api/auth/forgot-password/verify-totp", body, {{"Authorization", "Bearer " + _service}});
      (r.status == 200 ? accepted : refused)++;
    });
  // The counts are read only after all threads have ended.
  for (auto& t : senders) t.join();
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(refused, 7);
}

TEST_F(AccountsTest, GuardAndBodyValidationComeFirst) {
  const char* routes[] = {"/api/auth/user_login", "/api/auth/register", "/api/auth/register/verify-totp",
                          "/api/auth/forgot-password/verify-totp", "/api/auth/forgot-password/reset"};
  // A genuine token, but of a user and not of the service: it gets "Invalid token", while a
  // missing header gets "Not authenticated".
  const std::string user_token = _auth.issue_user_token("alice");
  for (const char* route : routes) {
    SCOPED_TRACE(route);
    // An empty object lacks the required fields, so 401 instead of 422 shows that the token is
    // checked before the body.
    auto none = _client->post(route, "{}");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.body, R"({"detail":"Not authenticated"})");
    auto user = _client->post(route, "{}", {{"Authorization", "Bearer " + user_token}});
    EXPECT_EQ(user.status, 401);
    EXPECT_EQ(user.body, R"({"detail":"Invalid token"})");
  }
  struct Case {
    const char* route;
    Json body;
    const char* type;
    const char* field;
  };
  const Case cases[] = {
      {"/api/auth/register/verify-totp", {{"username", "a"}, {"code", 123456}}, "string_type", "code"},
      {"/api/auth/forgot-password/verify-totp", {{"username", nullptr}, {"code", "1"}}, "string_type", "username"},
      {"/api/auth/register", {{"username", "a"}, {"email", "x"}}, "missing", "password"},
      {"/api/auth/register", {{"username", "a"}, {"password", "p"}, {"email", 5}}, "string_type", "email"},
      {"/api/auth/user_login", {{"username_email", "a"}, {"password", false}}, "string_type", "password"},
      {"/api/auth/forgot-password/reset", {{"reset_token", "t"}}, "missing", "new_password"},
      {"/api/auth/user_login", Json::array({"a", "b"}), "model_attributes_type", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body.dump());
    auto r = post(c.route, c.body);
    ASSERT_EQ(r.status, 422);
    const Json entry = r.json()["detail"][0];
    EXPECT_EQ(entry["type"], c.type);
    // The field is null where the body as a whole has the wrong shape, such as an array, and there
    // is no field to point to.
    if (c.field) {
      EXPECT_EQ(entry["loc"], Json::array({"body", c.field}));
    }
  }
  // Two of the bodies above were sent to the register route with this name; neither may have left
  // an account.
  EXPECT_FALSE(_db.get_user_by_username("a"));
}

TEST_F(AccountsTest, EnrolmentIsConfirmedOnceUnderTheNameAsRegistered) {
  const std::string secret = register_user("Bob ", "pw");
  wait_for_fresh_step();
  struct Step {
    std::string name, code;
    unsigned status;
    const char* detail;
  };
  const std::string no_setup = "No pending TOTP setup for this user. Call /register first.";
  const std::string bad_code = "Invalid TOTP code. Check your authenticator app and try again.";
  // The first two get 400 because no enrolment waits under that exact spelling, whatever the code.
  // The others find it and fail on the code with 401, and these failures leave the enrolment open
  // for the valid code below.
  const Step steps[] = {
      {"Bob", code_at(secret), 400, no_setup.c_str()},   // blank missing
      {"bob ", code_at(secret), 400, no_setup.c_str()},  // other case
      {"Bob ", code_at(secret, -2), 401, bad_code.c_str()},
      {"Bob ", code_at(secret) + " ", 401, bad_code.c_str()},
      {"Bob ", "000000x", 401, bad_code.c_str()},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name + "/" + s.code);
    auto r = verify_enrolment(s.name, s.code);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.json(), (Json{{"detail", s.detail}}));
  }
  EXPECT_EQ(stored_totp("bob")["totp_enabled"], 0);

  // A code of the previous step, in full-width digits.
  std::string wide;
  // Full-width digits are U+FF10 to U+FF19, in UTF-8 the bytes EF BC 90 to EF BC 99, so '7'
  // becomes EF BC 97.
  for (char d : code_at(secret, -1)) wide += std::string("\xEF\xBC") + static_cast<char>('\x90' + (d - '0'));
  auto ok = verify_enrolment("Bob ", wide);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body,
            R"({"success":true,"content":{"message":"TOTP setup complete. The account is now fully active."},)"
            R"("error_msg":null})");
  EXPECT_EQ(stored_totp("bob")["totp_enabled"], 1);
  EXPECT_EQ(stored_totp("bob")["totp_secret"], secret);

  // This code is newer than the accepted one of the previous step, so the refusal is not about
  // reuse: no enrolment is pending any more. The refusal does not spend the code either, as the
  // reset check on the next line accepts it.
  EXPECT_EQ(verify_enrolment("Bob ", code_at(secret)).status, 400);  // once only
  EXPECT_EQ(forgot("Bob", code_at(secret)).status, 200);
}

TEST_F(AccountsTest, ResetCodesCountOneStepEitherSide) {
  const std::string secret = enrolled_user("carol", "pw");
  wait_for_fresh_step();
  // The accepted codes stand in rising order because each one closes the steps before it; with the
  // present code first, the previous one would be refused as already passed.
  const std::pair<std::string, unsigned> codes[] = {
      {code_at(secret, -2), 401}, {code_at(secret, -1), 200}, {code_at(secret), 200},
      {code_at(secret, 1), 200},  {code_at(secret, 2), 401},  {code_at(secret) + " ", 401},
  };
  for (const auto& [code, status] : codes) EXPECT_EQ(forgot("carol", code).status, status) << code;
}

TEST_F(AccountsTest, UserSignIn) {
  register_user("Carol", "hunter22", "Carol@Example.com");  // enrolment never finished
  register_user("dan", "pw123456");
  struct Case {
    std::string identifier, password, username;  // empty username: refused
  };
  // User names match in any case and e-mail addresses only as stored. Blanks are not trimmed at
  // sign-in, so " Carol" fails although registration would trim it.
  const Case cases[] = {
      {"carol", "hunter22", "Carol"},
      {"Carol@Example.com", "hunter22", "Carol"},
      {"carol@example.com", "hunter22", ""},
      {" Carol", "hunter22", ""},
      {"Carol", "hunter2", ""},
      {"nobody", "hunter22", ""},
      {"", "", ""},
      {"DAN", "pw123456", "dan"},
  };
  std::set<std::string> tokens;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier + "/" + c.password);
    auto r = sign_in(c.identifier, c.password);
    if (c.username.empty()) {
      EXPECT_EQ(r.status, 401);
      EXPECT_EQ(r.body, R"({"detail":"Invalid username/email or password"})");
      continue;
    }
    ASSERT_EQ(r.status, 200) << r.body;
    const Json body = r.json();
    EXPECT_EQ(keys(body), (std::vector<std::string>{"status", "message", "user_token", "user"}));
    EXPECT_EQ(body["status"], "success");
    EXPECT_EQ(body["message"], "Login successful");
    const Json email = c.username == "Carol" ? Json("Carol@Example.com") : Json(nullptr);
    EXPECT_EQ(body["user"], (Json{{"username", c.username}, {"email", email}}));
    const std::string token = body["user_token"];
    EXPECT_TRUE(made_of(token, 64, kHex)) << token;
    // Carol signs in twice and dan once, so three different tokens in the set mean that a second
    // sign-in of the same user did not return the first token.
    tokens.insert(token);
    // The user token is sent here in place of the service token, which proves that it opens a
    // session for the right account.
    auto me = _client->get("/api/auth/me", {{"Authorization", "Bearer " + token}});
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json()["content"]["username"], c.username);
    EXPECT_FALSE(me.json()["content"]["last_login"].is_null());
  }
  EXPECT_EQ(tokens.size(), 3u);  // a fresh token at every sign-in
  // The service token is needed even with correct credentials.
  EXPECT_EQ(_client->post("/api/auth/user_login", R"({"username_email":"dan","password":"pw123456"})").status, 401);
}

TEST_F(AccountsTest, PasswordResetWithSingleUseTokens) {
  const std::string secret = enrolled_user("dave", "oldpass1");
  register_user("eve", "pw");  // never enrolled
  wait_for_fresh_step();

  // One answer for every refusal of the code check.
  for (const auto& [name, code] : std::vector<std::pair<std::string, std::string>>{
           {"nobody", code_at(secret)}, {"eve", code_at(secret)}, {"dave", "000000"}}) {
    auto r = forgot(name, code);
    EXPECT_EQ(r.status, 401) << name;
    EXPECT_EQ(r.body, R"({"detail":"Invalid username or TOTP code."})");
  }

  // Uses the previous step's code, which leaves the present and the next one for the two tokens
  // taken further down. The name is matched without regard to case or outer blanks.
  auto verified = forgot(" DAVE ", code_at(secret, -1));
  ASSERT_EQ(verified.status, 200) << verified.body;
  const Json content = verified.json()["content"];
  EXPECT_EQ(keys(content), (std::vector<std::string>{"message", "reset_token"}));
  EXPECT_EQ(content["message"], "TOTP verified. Use the reset_token to set a new password.");
  const std::string token = content["reset_token"];
  // 32 bytes take 43 characters in base64 without padding.
  EXPECT_TRUE(made_of(token, 43, kUrlSafe)) << token;

  // A refusal of the body leaves the token; a refused reset uses it up.
  EXPECT_EQ(post("/api/auth/forgot-password/reset", {{"reset_token", token}}).status, 422);
  // The token is spent before the length of the password is judged, so the next call fails
  // although its password is long enough.
  auto short_password = reset(token, "12345");
  EXPECT_EQ(short_password.status, 422);
  EXPECT_EQ(short_password.body, R"({"detail":"Password must be at least 6 characters."})");
  auto burnt = reset(token, "newpass1");
  EXPECT_EQ(burnt.status, 400);
  EXPECT_EQ(burnt.body, R"({"detail":"Invalid or expired reset token."})");

  // Two tokens at once, each good once; the length counts characters.
  const std::string first = reset_token("dave", secret), second = reset_token("dave", secret, 1);
  EXPECT_NE(first, second);
  // Counted in bytes this password would reach the minimum of 6, so the 422 shows that characters
  // are counted. The six-character one below is accepted with the second token.
  EXPECT_EQ(reset(first, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9").status, 422);  // 5 characters, 10 bytes
  auto done = reset(second, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body, R"({"success":true,"content":{"message":"Password updated successfully."},"error_msg":null})");
  EXPECT_EQ(reset(second, "whatever1").status, 400);

  EXPECT_EQ(sign_in("dave", "oldpass1").status, 401);
  EXPECT_EQ(sign_in("dave", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9").status, 200);
  // A reset changes the password only; the enrolment stays enabled.
  EXPECT_EQ(stored_totp("dave")["totp_enabled"], 1);

  // Each code counts once, so the next two tokens are another account's.
  const std::string other = enrolled_user("dora", "pw");
  const std::string third = reset_token("dora", other, -1);
  EXPECT_EQ(reset(third, "abcdef").status, 200);  // exactly 6
  EXPECT_EQ(sign_in("dora", "abcdef").status, 200);

  // The token's user is gone by the time it is presented.
  const std::string orphan = reset_token("dora", other);
  // Deleted after the token was issued, so the token itself is still valid and the missing user is
  // found only on use. That gives 404 and spends the token, hence the 400 on the second try.
  _db.delete_user(stored_totp("dora")["user_id"].get<int64_t>());
  auto gone = reset(orphan, "abcdefg");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, R"({"detail":"User not found"})");
  EXPECT_EQ(reset(orphan, "abcdefg").status, 400);
}

TEST_F(AccountsTest, EnrolmentCanBeFinishedAfterARestart) {
  const std::string secret = register_user("Erin", "pw");
  const std::string other = register_user("frank", "pw");
  EXPECT_EQ(verify_enrolment("erin", code_at(secret)).status, 400);  // held in memory under "Erin" only
  const std::string enrolled = enrolled_user("gina", "pw");
  const std::string token = reset_token("gina", enrolled);

  restart();
  EXPECT_EQ(reset(token, "abcdefg").status, 400);  // reset tokens live in memory only
  EXPECT_EQ(post("/api/auth/register", {{"username", "Erin"}, {"password", "pw"}}).status, 409);
  // A 401 and not a 400: the enrolment is found again from storage, and only the code is out of
  // range.
  EXPECT_EQ(verify_enrolment("Erin", code_at(secret, -2)).status, 401);
  EXPECT_EQ(verify_enrolment("Erin", code_at(other)).status, 401);  // another account's secret
  auto ok = verify_enrolment("Erin", code_at(secret));
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(stored_totp("erin")["totp_enabled"], 1);
  EXPECT_EQ(verify_enrolment("Erin", code_at(secret)).status, 400);
  // The present code was spent on the enrolment above, so the reset check needs the one of the
  // next step.
  EXPECT_EQ(forgot("erin", code_at(secret, 1)).status, 200);
  // After the restart storage's name rules find the account.
  EXPECT_EQ(verify_enrolment(" FRANK", code_at(other)).status, 200);
  // An enrolled account is not enrolled again.
  EXPECT_EQ(verify_enrolment("gina", code_at(enrolled)).status, 400);
}

}  // namespace
}  // namespace korvane
