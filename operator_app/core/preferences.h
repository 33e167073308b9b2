#pragma once
// The application's persistent preferences: the four session keys. The two
// tokens live in the owner-only TokenStore; the user name and e-mail in a
// plain store (same interface, its own file). Every reader of a key goes
// through this class.
#include <QString>

#include <optional>

#include "core/token_store.h"

namespace korvane::app {

namespace pref_keys {
inline const QString kLicenseToken = QStringLiteral("license_token");
inline const QString kUserToken = QStringLiteral("user_token");
inline const QString kUsername = QStringLiteral("username");
inline const QString kEmail = QStringLiteral("email");
}  // namespace pref_keys

class Preferences {
 public:
  Preferences(TokenStore& tokens, TokenStore& plain) : tokens_(tokens), plain_(plain) {}

  // Any of the four keys; tokens are routed to the protected store.
  std::optional<QString> read(const QString& key) const { return store(key).read(key); }
  bool write(const QString& key, const QString& value) { return store(key).write(key, value); }
  bool remove(const QString& key) { return store(key).remove(key); }

  std::optional<QString> licenseToken() const { return read(pref_keys::kLicenseToken); }
  std::optional<QString> userToken() const { return read(pref_keys::kUserToken); }

 private:
  TokenStore& store(const QString& key) const {
    return (key == pref_keys::kLicenseToken || key == pref_keys::kUserToken) ? tokens_ : plain_;
  }
  TokenStore& tokens_;
  TokenStore& plain_;
};

}  // namespace korvane::app
