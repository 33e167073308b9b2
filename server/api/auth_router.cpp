#include "api/auth_router.h"

#include <sodium.h>

#include "api/deps.h"
#include "api/shared.h"

namespace korvane {
namespace {

// Equal texts in time that depends on neither text: compare digests.
bool same_text(const std::string& a, const std::string& b) {
  unsigned char da[crypto_hash_sha256_BYTES], db[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(da, reinterpret_cast<const unsigned char*>(a.data()), a.size());
  crypto_hash_sha256(db, reinterpret_cast<const unsigned char*>(b.data()), b.size());
  return sodium_memcmp(da, db, sizeof da) == 0;
}

}  // namespace

const web::Model& LoginRequest() {
  static const web::Model model =
      web::Model().field("username", web::Type::string()).field("password", web::Type::string());
  return model;
}

web::Router create_auth_router(const Config& cfg, AuthService& auth, const ALPRDatabase& db) {
  web::Router router("/api/auth", {"auth"});

  router.get("/me", {.guard = require_user_session(auth)}, [&db](web::Request& req) {
    auto user = db.get_user_by_username(req.current_user);
    if (!user) throw web::HttpError(404, "User not found");
    return web::Response::json(success_response(*user));
  });

  router.post("/login", {.body = LoginRequest()},
              [&auth, username = cfg.ADMIN_USERNAME, password = cfg.ADMIN_PASSWORD](web::Request& req) {
                // No configured password: no administrator sign-in at all.
                if (!password) throw web::HttpError(401, "Invalid credentials");
                bool name_ok = same_text(req.body.get<std::string>("username"), username);
                bool password_ok = same_text(req.body.get<std::string>("password"), *password);
                if (!(name_ok & password_ok)) throw web::HttpError(401, "Invalid credentials");
                return web::Response::json({{"token", auth.issue_token()}});
              });
  return router;
}

}  // namespace korvane
