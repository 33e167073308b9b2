#pragma once
// The automatic retry of a state holder's load: after a failed attempt up to
// 10 further attempts, the first 200 ms after the failure, each following
// delay doubled, at most 6.4 s. Failures that are not retryable
// (Failure::retryable() false) end at once. One policy object per holder;
// its timer comes from an injected Scheduler.
#include <chrono>
#include <functional>

#include "core/clock.h"
#include "core/failure.h"

namespace korvane::app {

struct RetrySettings {
  int maxAttempts = 10;
  std::chrono::milliseconds firstDelay{200};
  std::chrono::milliseconds maxDelay{6400};
};

class RetryPolicy {
 public:
  using Settings = RetrySettings;

  explicit RetryPolicy(Scheduler& scheduler = QtScheduler::instance(), Settings settings = Settings());
  ~RetryPolicy();
  RetryPolicy(const RetryPolicy&) = delete;
  RetryPolicy& operator=(const RetryPolicy&) = delete;

  // After a failed attempt: when the failure is retryable and attempts are
  // left, schedules `again` and answers true; otherwise false (the error
  // stands). `context` guards the call like a Qt connection context.
  bool scheduleRetry(const ErrorPtr& failure, QObject* context, std::function<void()> again);
  // Cancels a pending retry and starts counting again (a new load, or success).
  void reset();
  bool retryPending() const;
  // Retries scheduled since the last reset.
  int attempts() const { return attempts_; }
  // The delay before retry number n (0-based).
  std::chrono::milliseconds delayFor(int n) const;
  const Settings& settings() const { return settings_; }

 private:
  Scheduler& scheduler_;
  Settings settings_;
  int attempts_ = 0;
  TaskHandle pending_;
};

}  // namespace korvane::app
