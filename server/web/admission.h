#pragma once
// What the server lets in and what it closes to make room. A request is
// judged on its head: its route, its token and the size of its body are
// known before one byte of the body is read, so a client that is not known
// can make the server hold no more than a small body. The bodies held at
// once share one budget. At the connection limit a new connection is let in
// once another has closed: one closing gently after its last answer, else
// an idle kept-alive connection past its grace, else the oldest request
// still arriving (head or body). WebSocket sessions are let in up to the
// shares of their account and their client address.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "web/http.h"
#include "web/router.h"

namespace korvane::web {

// Where one connection stands, in steady-clock nanoseconds (-1: not so).
// Written on the connection's thread, read on the event loop.
struct Standing {
  std::atomic<std::int64_t> idle_since{-1};        // kept alive, waiting with nothing of a next request read
  std::atomic<std::int64_t> unfinished_since{-1};  // a request head or body still arriving
  std::atomic<std::int64_t> lingering_since{-1};   // answered and shut for sending, not yet closed
};

// The bytes of request bodies held at once. Any thread; holds may outlive
// the server.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t total);

  // A body's share, given back when it goes.
  class Hold {
   public:
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // Widens the share to `bytes` (a chunked body as it arrives); false
    // when the budget has no room for that.
    bool cover(std::size_t bytes);
    std::size_t bytes() const { return _bytes; }

   private:
    friend class BodyBudget;
    struct State;
    Hold(std::shared_ptr<State> state, std::size_t bytes) : _state(std::move(state)), _bytes(bytes) {}
    std::shared_ptr<State> _state;
    std::size_t _bytes;
  };

  // A share of `bytes`; nothing when the budget has no room for it.
  std::unique_ptr<Hold> take(std::size_t bytes);
  std::size_t total() const;
  std::size_t held() const;

 private:
  std::shared_ptr<Hold::State> _state;
};

// What the head of a request decides.
struct HeadVerdict {
  // An answer without reading the body (refusals, 404, 405, 307, preflight).
  std::optional<Response> answer;
  const Route* route = nullptr;
  std::size_t body_limit = 0;        // the route's limit on its body
  std::unique_ptr<BodyBudget::Hold> hold;  // the announced body's share
};

// Decides a request from its head: routing, the route's guards (their
// result becomes current_user), the route's body limit against the
// announced length (413) and the budget (503 with Retry-After). Guards run
// here, on the connection's thread: they look at tokens held in memory.
HeadVerdict judge_head(const App& app, Request& head, std::optional<std::uint64_t> content_length, bool chunked,
                       std::size_t default_body_limit, BodyBudget& budget);

// The body limit of a route: its own, else the default.
std::size_t body_limit_of(const Route& route, std::size_t default_body_limit);
// The largest body any route of the app takes.
std::size_t largest_body_limit(const App& app, std::size_t default_body_limit);

// Seconds a client refused for the budget is asked to wait.
inline constexpr int kBudgetRetryAfterSeconds = 1;
// The answer to a body the budget has no room for (503 with Retry-After).
Response budget_refusal();

class Admission {
 public:
  Admission(std::size_t connection_limit, std::chrono::milliseconds idle_grace)
      : _limit(connection_limit), _grace_ns(std::chrono::nanoseconds(idle_grace).count()) {}

  std::size_t limit() const { return _limit; }

  // What the connection to close stands as.
  enum class Kind { lingering, idle, unfinished };
  struct Choice {
    std::size_t index = 0;
    Kind kind = Kind::unfinished;
  };
  // Of these connections, the one to close for a new one at `now`: one
  // lingering after its last answer, longest first (it has nothing more to
  // give); else one idle past the grace, longest first; else the oldest
  // unfinished request. With none, `wait_until` tells when an idle one will
  // be past its grace.
  std::optional<Choice> pick(std::span<const Standing* const> open, std::int64_t now,
                             std::optional<std::int64_t>& wait_until) const;

 private:
  const std::size_t _limit;
  const std::int64_t _grace_ns;
};

// How many WebSocket sessions each account and each client address holds,
// bounded so that no one client fills the connection limit: signing in again
// gives an account no further places. Any thread.
class WebSocketQuota : public std::enable_shared_from_this<WebSocketQuota> {
 public:
  WebSocketQuota(std::size_t per_account, std::size_t per_address, std::shared_ptr<spdlog::logger> log)
      : per_account(per_account), per_address(per_address), _log(std::move(log)) {}

  // One session's place, given back when it goes.
  class Place {
   public:
    Place(std::shared_ptr<WebSocketQuota> quota, std::optional<std::string> account, std::string address)
        : _quota(std::move(quota)), _account(std::move(account)), _address(std::move(address)) {}
    ~Place() { _quota->give_back(_account, _address); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    std::shared_ptr<WebSocketQuota> _quota;
    std::optional<std::string> _account;
    std::string _address;
  };

  // A place for one more session; nothing when the account or the address
  // holds its share already. Each is logged once until all its sessions
  // have ended.
  std::unique_ptr<Place> take(const std::optional<std::string>& account, const std::string& address);

  const std::size_t per_account;
  const std::size_t per_address;

 private:
  struct Holder {
    std::size_t sessions = 0;
    bool logged = false;
  };
  void give_back(const std::optional<std::string>& account, const std::string& address);

  std::mutex _mutex;
  std::unordered_map<std::string, Holder> _accounts;
  std::unordered_map<std::string, Holder> _addresses;
  std::shared_ptr<spdlog::logger> _log;
};

}  // namespace korvane::web
