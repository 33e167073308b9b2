/*
 * Holds at most one waiting task, so a new failure or reset() replaces the pending retry instead
 * of adding a second one.
 */
#include "core/retry_policy.h"

#include <algorithm>

namespace korvane::app {

RetryPolicy::RetryPolicy(Scheduler& scheduler, Settings settings) : scheduler_(scheduler), settings_(settings) {}

RetryPolicy::~RetryPolicy() {
  if (pending_) pending_->cancel();
}

std::chrono::milliseconds RetryPolicy::delayFor(int n) const {
  auto delay = settings_.firstDelay;
  // Testing before each doubling ends the loop at the cap: with the default settings n = 3 gives
  // 1600 ms, while n = 5 and n = 9 both give 6400 ms.
  for (int i = 0; i < n && delay < settings_.maxDelay; ++i) delay *= 2;
  return std::min(delay, settings_.maxDelay);
}

bool RetryPolicy::scheduleRetry(const ErrorPtr& failure, QObject* context, std::function<void()> again) {
  if (pending_) pending_->cancel();
  pending_.reset();
  if (!failure || !failure->retryable() || attempts_ >= settings_.maxAttempts) return false;
  const auto delay = delayFor(attempts_);
  ++attempts_;
  pending_ = scheduler_.schedule(delay, context, std::move(again));
  return true;
}

void RetryPolicy::reset() {
  if (pending_) pending_->cancel();
  pending_.reset();
  attempts_ = 0;
}

bool RetryPolicy::retryPending() const { return pending_ && pending_->pending(); }

}  // namespace korvane::app
