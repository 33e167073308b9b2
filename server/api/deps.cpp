/*
 * Turns the token of a request into an account name or refuses it. The two guards take it from the
 * Authorization header through _bearer() and throw a 401, while websocket_account() reads the
 * query parameter and answers nullopt instead. The guards hold AuthService by reference, so it
 * must outlive them.
 */
#include "api/deps.h"

#include <algorithm>
#include <cctype>

namespace korvane {
namespace {

std::string strip(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

[[noreturn]] void not_authenticated() {
  throw web::HttpError(401, "Not authenticated", {{"WWW-Authenticate", "Bearer"}});
}

}  // namespace

BearerCredentials _bearer(const web::Request& request) {
  auto header = request.header("Authorization");
  if (!header || header->empty()) not_authenticated();
  // Splits at the first blank: "Bearer  abc" gives "Bearer" and, once stripped, "abc". A header
  // without a blank leaves the credentials empty and is refused.
  auto blank = header->find(' ');
  std::string scheme = header->substr(0, blank);
  std::string credentials = blank == std::string::npos ? "" : strip(header->substr(blank + 1));
  if (scheme.empty() || credentials.empty()) not_authenticated();
  std::string lower = scheme;
  // The scheme is compared without regard to case; the unsigned char parameter keeps negative char
  // values out of tolower, where they are undefined.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower != "bearer") not_authenticated();
  return {std::move(scheme), std::move(credentials)};
}

web::Guard require_auth(AuthService& auth, std::string admin_username) {
  return [&auth, admin = std::move(admin_username)](const web::Request& request) {
    if (!auth.is_valid(_bearer(request).credentials)) throw web::HttpError(401, "Invalid token");
    return admin;
  };
}

std::optional<std::string> websocket_account(AuthService& auth, const std::string& admin_username,
                                             const web::Request& request) {
  auto token = request.query.opt<std::string>("token");
  if (!token || token->empty() || !auth.is_valid(*token)) return std::nullopt;
  // Kept apart from user names: a user may be called like the administrator.
  return "service:" + admin_username;
}

web::Guard require_user_session(AuthService& auth) {
  return [&auth](const web::Request& request) {
    auto user = auth.get_user_for_token(_bearer(request).credentials);
    // An empty name counts as no user, so the guard never returns an empty account.
    if (!user || user->empty()) throw web::HttpError(401, "Invalid or expired user session token");
    return *user;
  };
}

}  // namespace korvane
