/*
 * Serves sign-in, registration with a TOTP second factor, and password reset. Registration creates
 * the account, stores its secret and returns a QR code; a matching code then enables TOTP. A reset
 * goes the other way round: a matching code buys a one-time token, which is exchanged for a new
 * password. Enrolments under way and reset tokens sit in one AccountsState shared by the handlers,
 * each map under its own lock, while accounts and accepted time steps live in the database.
 */
#include "api/auth_router.h"

#include <liboath/oath.h>
#include <qrencode.h>
#include <sodium.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include <opencv2/imgcodecs.hpp>

#include "api/deps.h"
#include "api/shared.h"
#include "utils/base64.h"

namespace korvane {
namespace {

constexpr unsigned kTotpStep = 30;
constexpr unsigned kTotpDigits = 6;
constexpr int kQrModulePixels = 10;
constexpr int kQrQuietModules = 4;

// If an initialisation throws, call_once leaves the flag unset, so the next caller tries again
// instead of going on without the library.
void init_crypto_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    if (oath_init() != OATH_OK) throw std::runtime_error("liboath could not be initialised");
  });
}

// Equal texts in time that depends on neither text: compare digests.
bool same_text(const std::string& a, const std::string& b) {
  // Hashing brings both texts to 32 bytes, so texts of different lengths can go through
  // sodium_memcmp, which compares a fixed size.
  unsigned char da[crypto_hash_sha256_BYTES], db[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(da, reinterpret_cast<const unsigned char*>(a.data()), a.size());
  crypto_hash_sha256(db, reinterpret_cast<const unsigned char*>(b.data()), b.size());
  return sodium_memcmp(da, db, sizeof da) == 0;
}

// Folds compatibility forms together, so a code typed in full-width digits equals its ASCII form.
// The normalizer is used only if ICU reported success, since it may be null otherwise.
std::string nfkc(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString normalized;
  if (U_SUCCESS(status)) normalized = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("NFKC normalisation failed: ") + u_errorName(status));
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

// Percent-encoding of UTF-8 bytes; letters, digits, "-._~" and the extra
// characters in keep stay as they are.
std::string percent_encode(const std::string& text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned, so those from 0x80 up give a valid index into kHex: "é" is C3 A9
  // and becomes "%C3%A9".
  for (unsigned char c : text) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~' || keep.find(static_cast<char>(c)) != keep.npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The label keeps "/" as it is, while the query values encode it as "%2F". The colon between
// issuer and name is written raw; one inside either text becomes "%3A", so the separator stays
// unambiguous.
std::string provisioning_uri(const std::string& username, const std::string& secret, const std::string& issuer) {
  return "otpauth://totp/" + percent_encode(issuer, "/") + ":" + percent_encode(username, "/") +
         "?secret=" + percent_encode(secret, "") + "&issuer=" + percent_encode(issuer, "");
}

// 32 random bytes in URL-safe base64 without padding: 43 characters.
std::string new_reset_token() {
  init_crypto_libraries();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return base64_encode(bytes, sizeof bytes, Base64Alphabet::url_safe_unpadded);
}

std::size_t code_points(const std::string& utf8) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é1" is three bytes but
  // gives 2.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// In-memory state of the enrolment and reset steps; handlers run on several
// worker threads, so each map has its own lock.
struct AccountsState {
  // The user id is kept beside the secret so that an enrolment can be found by account, whichever
  // spelling of the name a request used.
  struct Enrolment {
    std::string secret;
    int64_t user_id;
  };
  std::mutex pending_mutex;
  std::unordered_map<std::string, Enrolment> pending;  // by the name exactly as registered
  std::mutex reset_mutex;
  std::unordered_map<std::string, std::string> reset_tokens;  // token -> name as sent

  // Returns a copy, because another thread may erase or replace the entry once the lock is
  // released.
  std::optional<std::string> pending_secret(const std::string& username) {
    std::lock_guard lock(pending_mutex);
    auto it = pending.find(username);
    if (it == pending.end()) return std::nullopt;
    return it->second.secret;
  }
  bool is_pending(int64_t user_id) {
    std::lock_guard lock(pending_mutex);
    for (const auto& [_, enrolment] : pending)
      if (enrolment.user_id == user_id) return true;
    return false;
  }
  std::optional<std::string> take_reset_token(const std::string& token) {
    std::lock_guard lock(reset_mutex);
    // Finding and removing happen in one step under the lock, so of two requests with the same
    // token only one gets the name.
    auto node = reset_tokens.extract(token);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  }
};

// The enrolment secret that registration stored with the account, for an
// enrolment this server no longer holds in memory (it was restarted since).
// While the enrolment is still held in memory it is found only under the
// name exactly as registered.
std::optional<std::string> stored_enrolment(const ALPRDatabase& db, AccountsState& state,
                                            const std::string& username) {
  auto row = db.get_totp_secret_by_username(username);
  if (!row) return std::nullopt;
  const auto& enabled = (*row)["totp_enabled"];
  // An account with TOTP already enabled has nothing left to enrol; without this check its secret
  // would count as pending again.
  if (enabled.is_number() && enabled.get<int64_t>() != 0) return std::nullopt;
  const auto& secret = (*row)["totp_secret"];
  if (!secret.is_string() || secret.get<std::string>().empty()) return std::nullopt;
  if (state.is_pending((*row)["user_id"].get<int64_t>())) return std::nullopt;
  return secret.get<std::string>();
}

web::Model two_texts(const char* first, const char* second) {
  return web::Model().field(first, web::Type::string()).field(second, web::Type::string());
}

}  // namespace

// The models are function-local statics: built once on first use, after which the returned
// reference stays valid for the routes.
const web::Model& LoginRequest() {
  static const web::Model model = two_texts("username", "password");
  return model;
}
const web::Model& UserLoginRequest() {
  static const web::Model model = two_texts("username_email", "password");
  return model;
}
const web::Model& VerifyTotpRequest() {
  static const web::Model model = two_texts("username", "code");
  return model;
}
const web::Model& ForgotPasswordVerifyRequest() {
  static const web::Model model = two_texts("username", "code");
  return model;
}
const web::Model& ResetPasswordRequest() {
  static const web::Model model = web::Model()
                                      .field("reset_token", web::Type::string())
                                      .field("new_password", web::Type::string().max_length(kMaxPasswordLength));
  return model;
}

const web::Model& RegisterRequest() {
  static const web::Model model =
      web::Model()
          .field("username", web::Type::string().max_length(kMaxUsernameLength))
          .field("password", web::Type::string().max_length(kMaxPasswordLength))
          .field("email", web::Type::string().max_length(kMaxEmailLength).nullable(), nullptr);
  return model;
}

std::string _generate_totp_secret() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  init_crypto_libraries();
  std::string secret(32, '\0');
  // Each character is drawn evenly from 32, which is 5 bits, so the 32 characters decode to a
  // 20-byte key. Their length is a multiple of 8, so no "=" padding is needed.
  for (char& c : secret) c = kAlphabet[randombytes_uniform(32)];
  return secret;
}

std::string _build_qr_base64(const std::string& username, const std::string& secret, const std::string& issuer) {
  const std::string uri = provisioning_uri(username, secret, issuer);
  // Version 0: the smallest symbol that holds the text.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(uri.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) throw std::system_error(errno, std::generic_category(), "QR encoding of the provisioning URI failed");

  const int modules = code->width;
  // A symbol 33 modules wide gives (33 + 2 * 4) * 10 = 410 pixels a side. The image starts out
  // white, so the quiet zone needs no drawing.
  const int side = (modules + 2 * kQrQuietModules) * kQrModulePixels;
  cv::Mat image(side, side, CV_8UC1, cv::Scalar(255));
  // Only the lowest bit of a data byte tells dark from light; libqrencode uses the others for its
  // own marks. Module (0, 0) fills the 10 by 10 square starting at pixel (40, 40), inside the
  // quiet zone.
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x)
      if (code->data[y * modules + x] & 1)
        image(cv::Rect((x + kQrQuietModules) * kQrModulePixels, (y + kQrQuietModules) * kQrModulePixels,
                       kQrModulePixels, kQrModulePixels))
            .setTo(0);
  std::vector<uchar> png;
  // One bit per pixel loses nothing, since the image holds only 0 and 255.
  if (!cv::imencode(".png", image, png, {cv::IMWRITE_PNG_BILEVEL, 1}))
    throw std::runtime_error("PNG encoding of the QR code failed");
  return base64_encode(png.data(), png.size());
}

bool _verify_totp_code(const std::string& secret, const std::string& code, std::optional<std::time_t> now) {
  return _match_totp_step(secret, code, now).has_value();
}

// Decodes the secret into the raw key, generates the codes of the previous, current and next step
// and compares each with the given text. A secret that is not valid base-32 matches nothing and
// gives nullopt.
std::optional<int64_t> _match_totp_step(const std::string& secret, const std::string& code,
                                        std::optional<std::time_t> now) {
  init_crypto_libraries();
  std::string padded;
  for (char c : secret) padded += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  // The decoder expects groups of eight: 26 characters get (8 - 2) % 8 = 6 signs, and 32 get none
  // because of the outer remainder.
  padded.append((8 - padded.size() % 8) % 8, '=');
  char* key = nullptr;
  size_t key_length = 0;
  if (oath_base32_decode(padded.data(), padded.size(), &key, &key_length) != OATH_OK) return std::nullopt;
  // The decoder allocates the key with malloc, so it is released with free on each way out.
  std::unique_ptr<char, decltype(&free)> key_owner(key, &free);

  const std::string given = nfkc(code);
  const std::time_t t = now.value_or(std::time(nullptr));
  std::optional<int64_t> matched;
  // With t = 59 the times are 29, 59 and 89, that is steps 0, 1 and 2. Offsets rise, so if two
  // codes are equal the later step overwrites the earlier one.
  for (int offset : {-1, 0, 1}) {
    const std::time_t at = t + offset * static_cast<std::time_t>(kTotpStep);
    char value[kTotpDigits + 1] = {};
    if (oath_totp_generate(key, key_length, at, kTotpStep, OATH_TOTP_DEFAULT_START_TIME, kTotpDigits, value) !=
        OATH_OK)
      continue;
    // Every step is compared, so the time taken does not tell which matched.
    if (same_text(nfkc(value), given)) matched = static_cast<int64_t>(at / kTotpStep);
  }
  // Overwrites the key before key_owner frees it, in a way the optimiser may not drop.
  sodium_memzero(key, key_length);
  return matched;
}

web::Router create_auth_router(const Config& cfg, AuthService& auth, const ALPRDatabase& db) {
  web::Router router("/api/auth", {"auth"});
  // Handlers capture this pointer by value, so the maps live as long as a handler does. The
  // database and the AuthService are captured by reference and must outlive the router.
  auto state = std::make_shared<AccountsState>();
  const web::Guard service = require_auth(auth, cfg.ADMIN_USERNAME);
  // A guarded account route with its body model; such bodies are small.
  auto account = [&service](const web::Model& body) {
    return web::RouteOptions{.body = body, .guard = service, .body_limit = kMaxAccountBodyBytes};
  };

  router.get("/me", {.guard = require_user_session(auth)}, [&db](web::Request& req) {
    auto user = db.get_user_by_username(req.current_user);
    // Reached when the session names an account that is no longer in the database.
    if (!user) throw web::HttpError(404, "User not found");
    return web::Response::json(success_response(*user));
  });

  router.post("/login", {.body = LoginRequest(), .body_limit = kMaxAccountBodyBytes},
              [&auth, username = cfg.ADMIN_USERNAME, password = cfg.ADMIN_PASSWORD](web::Request& req) {
                // No configured password: no administrator sign-in at all.
                if (!password) throw web::HttpError(401, "Invalid credentials");
                // Both comparisons run before either result is looked at, and the single & does
                // not short-circuit, so the time taken does not show which of the two was wrong.
                bool name_ok = same_text(req.body.get<std::string>("username"), username);
                bool password_ok = same_text(req.body.get<std::string>("password"), *password);
                if (!(name_ok & password_ok)) throw web::HttpError(401, "Invalid credentials");
                return web::Response::json({{"token", auth.issue_token()}});
              });

  router.post("/user_login", account(UserLoginRequest()), [&db, &auth](web::Request& req) {
    auto user = db.verify_login(req.body.get<std::string>("username_email"), req.body.get<std::string>("password"));
    if (!user) throw web::HttpError(401, "Invalid username/email or password");
    // Only the name and address leave the server; the record also holds the
    // password hash and the sealed TOTP secret.
    const std::string username = (*user)["username"].get<std::string>();
    web::Json body = web::Json::object();
    body["status"] = "success";
    body["message"] = "Login successful";
    // Issued for the stored user name, since the client may have signed in with the e-mail
    // address.
    body["user_token"] = auth.issue_user_token(username);
    body["user"] = {{"username", username}, {"email", (*user)["email"]}};
    return web::Response::json(body);
  });

  router.post("/register", account(RegisterRequest()), [&db, state](web::Request& req) {
    const auto username = req.body.get<std::string>("username");
    // Everything that can fail without storage comes first: an account is
    // never kept without the enrolment it was registered for.
    const std::string secret = _generate_totp_secret();
    const std::string qr_code = _build_qr_base64(username, secret);
    int64_t user_id = 0;
    try {
      // A DatabaseError here is answered as a conflict with the database's own text; other
      // exceptions pass through unchanged.
      user_id = db.create_user(username, req.body.get<std::string>("password"), req.body.opt<std::string>("email"));
    } catch (const DatabaseError& e) {
      throw web::HttpError(409, e.what());
    }
    // Kept with the account too (sealed, not enabled), so the enrolment can
    // still be finished after a restart of the server.
    try {
      db.set_totp_secret(user_id, secret);
    } catch (...) {
      // Removes the new account again, so the name is not left taken by one whose secret was never
      // stored, then passes the original error on.
      db.delete_user(user_id);
      throw;
    }
    {
      std::lock_guard lock(state->pending_mutex);
      // Entered only once the account and its secret are stored; an earlier entry under the same
      // name is replaced.
      state->pending[username] = {secret, user_id};
    }
    web::Json body = web::Json::object();
    body["message"] = "Registration successful. Scan the QR code then call /register/verify-totp to complete setup.";
    body["user_id"] = user_id;
    body["username"] = username;
    body["qr_code"] = qr_code;
    body["totp_secret"] = secret;
    return web::Response::json(body, 201);
  });

  router.post("/register/verify-totp", account(VerifyTotpRequest()), [&db, state](web::Request& req) {
                const auto username = req.body.get<std::string>("username");
                // Memory comes first; the database copy serves an enrolment begun before a
                // restart.
                auto secret = state->pending_secret(username);
                if (!secret) secret = stored_enrolment(db, *state, username);
                if (!secret)
                  throw web::HttpError(400, "No pending TOTP setup for this user. Call /register first.");
                // One answer for a wrong code and for a used one, so the reply does not tell them
                // apart.
                const web::HttpError invalid(401, "Invalid TOTP code. Check your authenticator app and try again.");
                const auto step = _match_totp_step(*secret, req.body.get<std::string>("code"));
                if (!step) throw invalid;
                auto user = db.get_user_by_username(username);
                if (!user) throw web::HttpError(404, "User not found");
                const auto user_id = (*user)["user_id"].get<int64_t>();
                // A code counts once: its step or an earlier one is refused (RFC 6238, 5.2).
                if (!db.accept_totp_step(user_id, *step)) throw invalid;
                // The secret the code was checked against is written before TOTP is enabled, so an
                // enabled account holds the one the user's app has proved.
                db.set_totp_secret(user_id, *secret);
                db.enable_totp(user_id);
                {
                  // Dropped only after the account is enabled: if a database call above throws,
                  // the enrolment is still there for another try with a newer code. For one read
                  // from the database the erase does nothing.
                  std::lock_guard lock(state->pending_mutex);
                  state->pending.erase(username);
                }
                return web::Response::json(
                    success_response({{"message", "TOTP setup complete. The account is now fully active."}}));
              });

  router.post("/forgot-password/verify-totp", account(ForgotPasswordVerifyRequest()), [&db, state](web::Request& req) {
                const auto username = req.body.get<std::string>("username");
                auto row = db.get_totp_secret_by_username(username);
                // One answer for every refusal: an unknown name looks like a wrong code.
                const web::HttpError refused(401, "Invalid username or TOTP code.");
                if (!row) throw refused;
                const auto& enabled = (*row)["totp_enabled"];
                const auto& secret = (*row)["totp_secret"];
                // Registration stores the secret before it is confirmed, so having one is not
                // enough: an unfinished enrolment cannot be used to reset a password.
                if (!enabled.is_number() || enabled.get<int64_t>() == 0) throw refused;
                if (!secret.is_string() || secret.get<std::string>().empty()) throw refused;
                const auto step = _match_totp_step(secret.get<std::string>(), req.body.get<std::string>("code"));
                // The step is recorded only for a code that matched, as || stops at the first
                // refusal; a wrong guess therefore uses up no step. The record is the one
                // enrolment uses, so a code spent there is refused here too.
                if (!step || !db.accept_totp_step((*row)["user_id"].get<int64_t>(), *step)) throw refused;
                const std::string token = new_reset_token();
                {
                  std::lock_guard lock(state->reset_mutex);
                  // The name is kept rather than the user id, so the account is looked up afresh
                  // when the token is redeemed.
                  state->reset_tokens[token] = username;
                }
                web::Json content = web::Json::object();
                content["message"] = "TOTP verified. Use the reset_token to set a new password.";
                content["reset_token"] = token;
                return web::Response::json(success_response(content));
              });

  router.post("/forgot-password/reset", account(ResetPasswordRequest()), [&db, state](web::Request& req) {
                // Used up here, whatever the rest of the request brings.
                auto username = state->take_reset_token(req.body.get<std::string>("reset_token"));
                if (!username) throw web::HttpError(400, "Invalid or expired reset token.");
                auto user = db.get_user_by_username(*username);
                // Covers an account removed or renamed between the code check and this request.
                if (!user) throw web::HttpError(404, "User not found");
                const auto new_password = req.body.get<std::string>("new_password");
                // Counted in characters, not bytes: "päss1" is six bytes but five characters and
                // is refused. The token is gone by now, so after this refusal the user has to
                // verify a fresh code.
                if (code_points(new_password) < 6)
                  throw web::HttpError(422, "Password must be at least 6 characters.");
                db.update_password((*user)["user_id"].get<int64_t>(), new_password);
                return web::Response::json(success_response({{"message", "Password updated successfully."}}));
              });
  return router;
}

}  // namespace korvane
