#pragma once
// Accounts routes under "/api/auth" (tag "auth"): the administrator sign-in
// and the current user so far.
#include "DB/database.h"
#include "api/services.h"
#include "web/router.h"

namespace korvane {

// {"username", "password"}: required texts, not trimmed.
const web::Model& LoginRequest();

web::Router create_auth_router(const Config& cfg, AuthService& auth, const ALPRDatabase& db);

}  // namespace korvane
