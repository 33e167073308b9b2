/*
 * Issues random bearer tokens with a limited lifetime and tells whether a presented one still
 * holds. Both issuing methods draw the token before taking the mutex, then sweep out expired
 * entries and store the new one; the lookups also erase an entry they find expired. The maps are
 * touched only under the mutex.
 */
#include "api/auth_service.h"

#include <stdexcept>

#include <sodium.h>

namespace korvane {

AuthService::AuthService(int64_t ttl_seconds, Now now) : _ttl(ttl_seconds), _now(std::move(now)) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure and a second service can be built.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::string AuthService::_new_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex, sizeof bytes * 2);
}

std::string AuthService::issue_token() {
  std::string token = _new_token();
  std::lock_guard lock(_mutex);
  _purge_expired();
  _tokens[token] = _now() + std::chrono::seconds(_ttl);
  return token;
}

bool AuthService::is_valid(const std::string& token) {
  std::lock_guard lock(_mutex);
  auto it = _tokens.find(token);
  if (it == _tokens.end()) return false;
  // The last instant still counts: with a lifetime of 60 s, a token issued at 0 passes at 60 and
  // fails just after.
  if (_expired(it->second, _now())) {
    _tokens.erase(it);
    return false;
  }
  return true;
}

std::string AuthService::issue_user_token(const std::string& username) {
  std::string token = _new_token();
  std::lock_guard lock(_mutex);
  _purge_expired();
  _user_tokens[token] = username;
  _user_token_expiry[token] = _now() + std::chrono::seconds(_ttl);
  return token;
}

std::optional<std::string> AuthService::get_user_for_token(const std::string& token) {
  std::lock_guard lock(_mutex);
  auto it = _user_token_expiry.find(token);
  if (it == _user_token_expiry.end()) return std::nullopt;
  if (_expired(it->second, _now())) {
    _user_token_expiry.erase(it);
    _user_tokens.erase(token);
    return std::nullopt;
  }
  return _user_tokens.at(token);
}

void AuthService::_purge_expired() {
  const auto now = _now();
  std::erase_if(_tokens, [&](const auto& t) { return _expired(t.second, now); });
  for (auto it = _user_token_expiry.begin(); it != _user_token_expiry.end();) {
    if (_expired(it->second, now)) {
      // The name goes first, because its key is read through the iterator that the next line
      // invalidates.
      _user_tokens.erase(it->first);
      it = _user_token_expiry.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t AuthService::_stored_count() {
  std::lock_guard lock(_mutex);
  return _tokens.size() + _user_token_expiry.size();
}

}  // namespace korvane
