#include "web/admission.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace korvane::web {

struct BodyBudget::Hold::State {
  explicit State(std::size_t total) : total(total) {}
  const std::size_t total;
  std::mutex mutex;
  std::size_t held = 0;
};

BodyBudget::BodyBudget(std::size_t total) : _state(std::make_shared<Hold::State>(total)) {}

std::unique_ptr<BodyBudget::Hold> BodyBudget::take(std::size_t bytes) {
  std::lock_guard lock(_state->mutex);
  if (bytes > _state->total - _state->held) return nullptr;
  _state->held += bytes;
  return std::unique_ptr<Hold>(new Hold(_state, bytes));
}

std::size_t BodyBudget::total() const { return _state->total; }

std::size_t BodyBudget::held() const {
  std::lock_guard lock(_state->mutex);
  return _state->held;
}

BodyBudget::Hold::~Hold() {
  std::lock_guard lock(_state->mutex);
  _state->held -= _bytes;
}

bool BodyBudget::Hold::cover(std::size_t bytes) {
  if (bytes <= _bytes) return true;
  std::lock_guard lock(_state->mutex);
  if (bytes - _bytes > _state->total - _state->held) return false;
  _state->held += bytes - _bytes;
  _bytes = bytes;
  return true;
}

Response budget_refusal() {
  Response r = Response::json({{"detail", "Too many request bodies at once, try again"}}, 503);
  r.set_header("Retry-After", std::to_string(kBudgetRetryAfterSeconds));
  return r;
}

std::size_t body_limit_of(const Route& route, std::size_t default_body_limit) {
  return route.options.body_limit ? route.options.body_limit : default_body_limit;
}

std::size_t largest_body_limit(const App& app, std::size_t default_body_limit) {
  std::size_t largest = default_body_limit;
  for (const auto& route : app.routes()) largest = std::max(largest, body_limit_of(route, default_body_limit));
  return largest;
}

HeadVerdict judge_head(const App& app, Request& head, std::optional<std::uint64_t> content_length, bool chunked,
                       std::size_t default_body_limit, BodyBudget& budget) {
  HeadVerdict verdict;
  auto dispatch = app.dispatch(head);
  if (dispatch.answer) {
    verdict.answer = std::move(dispatch.answer);
    return verdict;
  }
  if (auto refusal = app.guard(*dispatch.route, head)) {
    verdict.answer = std::move(refusal);
    return verdict;
  }
  verdict.route = dispatch.route;
  verdict.body_limit = body_limit_of(*dispatch.route, default_body_limit);
  if (content_length && *content_length > verdict.body_limit) {
    verdict.answer = Response::text("Request Entity Too Large", 413);
    return verdict;
  }
  const std::size_t announced = content_length ? static_cast<std::size_t>(*content_length) : 0;
  if (announced > 0 || chunked) {
    verdict.hold = budget.take(announced);
    if (!verdict.hold) verdict.answer = budget_refusal();
  }
  return verdict;
}

std::optional<Admission::Choice> Admission::pick(std::span<const Standing* const> open, std::int64_t now,
                                                 std::optional<std::int64_t>& wait_until) const {
  std::optional<Choice> lingering, idle, unfinished;
  std::int64_t lingering_at = 0, idle_at = 0, unfinished_at = 0;
  std::optional<std::int64_t> soonest;  // an idle one still in its grace
  auto oldest = [](std::optional<Choice>& best, std::int64_t& best_at, Choice c, std::int64_t since) {
    if (!best || since < best_at) best = c, best_at = since;
  };
  for (std::size_t i = 0; i < open.size(); ++i) {
    const Standing& s = *open[i];
    if (const auto since = s.lingering_since.load(); since >= 0) {
      oldest(lingering, lingering_at, Choice{i, Kind::lingering}, since);
      continue;
    }
    if (const auto since = s.idle_since.load(); since >= 0) {
      if (now - since >= _grace_ns)
        oldest(idle, idle_at, Choice{i, Kind::idle}, since);
      else if (!soonest || since + _grace_ns < *soonest)
        soonest = since + _grace_ns;
    }
    if (const auto since = s.unfinished_since.load(); since >= 0)
      oldest(unfinished, unfinished_at, Choice{i, Kind::unfinished}, since);
  }
  wait_until.reset();
  if (lingering) return lingering;
  if (idle) return idle;
  if (unfinished) return unfinished;
  wait_until = soonest;
  return std::nullopt;
}

std::unique_ptr<WebSocketQuota::Place> WebSocketQuota::take(const std::optional<std::string>& account,
                                                            const std::string& address) {
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(_mutex);
    Holder* by_account = account ? &_accounts[*account] : nullptr;
    Holder& by_address = _addresses[address];
    if (by_account && by_account->sessions >= per_account) {
      if (!std::exchange(by_account->logged, true))
        refusal = fmt::format("WebSocket sessions of one account reached their share of {}: further openings of "
                              "it are refused",
                              per_account);
    } else if (by_address.sessions >= per_address) {
      if (!std::exchange(by_address.logged, true))
        refusal = fmt::format("WebSocket sessions from {} reached their share of {}: further openings from there "
                              "are refused",
                              address, per_address);
    } else {
      if (by_account) ++by_account->sessions;
      ++by_address.sessions;
      return std::make_unique<Place>(shared_from_this(), account, address);
    }
    if (by_account && by_account->sessions == 0) _accounts.erase(*account);
    if (by_address.sessions == 0) _addresses.erase(address);
  }
  if (refusal) _log->warn("{}", *refusal);
  return nullptr;
}

void WebSocketQuota::give_back(const std::optional<std::string>& account, const std::string& address) {
  std::lock_guard lock(_mutex);
  auto release = [](auto& map, const std::string& key) {
    auto it = map.find(key);
    if (it != map.end() && --it->second.sessions == 0) map.erase(it);
  };
  if (account) release(_accounts, *account);
  release(_addresses, address);
}

}  // namespace korvane::web
