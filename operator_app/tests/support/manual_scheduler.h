#pragma once
// A Scheduler run by hand: tasks wait until the test advances time.
#include <QPointer>

#include <chrono>
#include <vector>

#include "core/clock.h"

namespace korvane::app::testing {

class ManualScheduler final : public Scheduler {
 public:
  TaskHandle schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) override;

  // Moves time forward, running every due task in time order.
  void advance(std::chrono::milliseconds by);
  // Runs the earliest pending task at once (time moves to it); false if none.
  bool runNext();
  std::chrono::milliseconds now() const { return now_; }
  int pendingCount() const;
  // Delays asked for, in order of scheduling (cancelled ones included).
  const std::vector<std::chrono::milliseconds>& requestedDelays() const { return delays_; }

 private:
  struct Task;
  std::vector<std::shared_ptr<Task>> tasks_;
  std::vector<std::chrono::milliseconds> delays_;
  std::chrono::milliseconds now_{0};
};

}  // namespace korvane::app::testing
