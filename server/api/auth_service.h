#pragma once
// In-memory bearer tokens: service tokens (administrator sign-in) and user
// session tokens (user sign-in), kept in separate maps so that neither kind
// stands in for the other. Safe to use from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace korvane {

class AuthService {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit AuthService(int64_t ttl_seconds, Now now = &Clock::now);

  std::string issue_token();
  bool is_valid(const std::string& token);
  std::string issue_user_token(const std::string& username);
  std::optional<std::string> get_user_for_token(const std::string& token);

  // Tokens still held, expired ones included (for tests and diagnostics).
  std::size_t _stored_count();

 private:
  // 64 lower-case hex characters from 32 random bytes.
  static std::string _new_token();
  // Caller holds the mutex.
  void _purge_expired();
  bool _expired(Clock::time_point expiry, Clock::time_point now) const { return now > expiry; }

  const int64_t _ttl;
  Now _now;
  std::mutex _mutex;
  std::unordered_map<std::string, Clock::time_point> _tokens;
  std::unordered_map<std::string, std::string> _user_tokens;
  std::unordered_map<std::string, Clock::time_point> _user_token_expiry;
};

}  // namespace korvane
