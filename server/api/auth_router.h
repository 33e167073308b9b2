#pragma once
// Accounts routes under "/api/auth" (tag "auth"): administrator and user
// sign-in, the current user, registration with TOTP enrolment and password
// reset through TOTP. The TOTP helpers are shared by those routes.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "DB/database.h"
#include "api/services.h"
#include "web/router.h"

namespace korvane {

// Request bodies: every field a required text, not trimmed, unknown keys
// ignored; RegisterRequest's "email" may be null or absent (null).
const web::Model& LoginRequest();                 // username, password
const web::Model& UserLoginRequest();             // username_email, password
const web::Model& RegisterRequest();              // username, password, email: each bounded (below)
const web::Model& VerifyTotpRequest();            // username, code
const web::Model& ForgotPasswordVerifyRequest();  // username, code
const web::Model& ResetPasswordRequest();         // reset_token, new_password (at most kMaxPasswordLength)

// The longest user name registration takes: its provisioning URI, every
// character percent-encoded, still fits a QR code.
inline constexpr std::size_t kMaxUsernameLength = 150;
// The longest e-mail address registration stores (the longest a mail
// system delivers to) and the longest password registration or a reset
// takes, in characters.
inline constexpr std::size_t kMaxEmailLength = 254;
inline constexpr std::size_t kMaxPasswordLength = 1024;
// Bytes of an account route's request body at most: its texts at their
// bounds leave ample room.
inline constexpr std::size_t kMaxAccountBodyBytes = 16 * 1024;

// 32 characters of the RFC 4648 base-32 alphabet, from the system's secure
// random source (160 bits, no padding).
std::string _generate_totp_secret();

// The otpauth provisioning URI of secret for username, as a QR code (level M,
// smallest version, 10 px per module, 4-module quiet zone) in a PNG image,
// written as standard base64.
std::string _build_qr_base64(const std::string& username, const std::string& secret,
                             const std::string& issuer = "Korvane");

// True when code is the 6-digit SHA-1 TOTP code of secret for the 30-second
// step of now (the present time by default) or the step either side. Both
// texts are NFKC-normalised and compared in constant time; nothing is trimmed.
bool _verify_totp_code(const std::string& secret, const std::string& code,
                       std::optional<std::time_t> now = std::nullopt);
// The same check, giving the 30-second time step (counted from the epoch)
// whose code matched; the latest one if the code fits two.
std::optional<int64_t> _match_totp_step(const std::string& secret, const std::string& code,
                                        std::optional<std::time_t> now = std::nullopt);

// The routes in their order: GET /me, POST /login, /user_login, /register,
// /register/verify-totp, /forgot-password/verify-totp, /forgot-password/reset.
// Pending enrolments and reset tokens live with the router (server memory).
web::Router create_auth_router(const Config& cfg, AuthService& auth, const ALPRDatabase& db);

}  // namespace korvane
