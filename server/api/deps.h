#pragma once
// Bearer-token guards for the HTTP routes. A guard runs before the handler
// (on a worker thread) and its result becomes the handler's current_user.
#include <optional>
#include <string>

#include "api/auth_service.h"
#include "web/http.h"

namespace korvane {

struct BearerCredentials {
  std::string scheme;
  std::string credentials;
};

// "Authorization: Bearer <token>" (scheme in any case). Anything else answers
// 401 {"detail": "Not authenticated"} with "WWW-Authenticate: Bearer".
BearerCredentials _bearer(const web::Request& request);

// Admits a valid service token; the caller is the administrator.
// Otherwise 401 "Invalid token".
web::Guard require_auth(AuthService& auth, std::string admin_username);

// The account of a WebSocket client, from its "token" query parameter: a
// valid service token signs in the administrator, one account however many
// times it signed in. Nothing for a missing or unknown token.
std::optional<std::string> websocket_account(AuthService& auth, const std::string& admin_username,
                                             const web::Request& request);

// Admits a valid user session token; the caller is its user.
// Otherwise 401 "Invalid or expired user session token".
web::Guard require_user_session(AuthService& auth);

}  // namespace korvane
