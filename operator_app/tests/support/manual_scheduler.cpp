/*
 * Keeps tasks in a list next to a clock that moves only through advance() and runNext(). Both drop
 * tasks that are no longer pending, then pick the earliest due; among equal times the one
 * scheduled first runs first.
 */
#include "support/manual_scheduler.h"

#include <algorithm>

namespace korvane::app::testing {

struct ManualScheduler::Task final : ScheduledTask {
  std::chrono::milliseconds due{};
  QPointer<QObject> context;
  // Tells a task scheduled without a context from one whose context was destroyed, as the pointer
  // is null in both.
  bool hasContext = false;
  std::function<void()> fn;
  void cancel() override { fn = nullptr; }
  bool pending() const override { return fn != nullptr && (!hasContext || context); }
};

TaskHandle ManualScheduler::schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) {
  auto t = std::make_shared<Task>();
  t->due = now_ + delay;
  t->context = context;
  t->hasContext = context != nullptr;
  t->fn = std::move(fn);
  tasks_.push_back(t);
  delays_.push_back(delay);
  return t;
}

bool ManualScheduler::runNext() {
  tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return !t->pending(); }),
               tasks_.end());
  if (tasks_.empty()) return false;
  auto it = std::min_element(tasks_.begin(), tasks_.end(), [](const auto& a, const auto& b) { return a->due < b->due; });
  auto task = *it;
  tasks_.erase(it);
  now_ = std::max(now_, task->due);
  // The task is off the list and its function cleared before the call, so the callback can
  // schedule more work and sees its own task as no longer pending.
  auto fn = std::move(task->fn);
  task->fn = nullptr;
  fn();
  return true;
}

void ManualScheduler::advance(std::chrono::milliseconds by) {
  const auto until = now_ + by;
  // The search starts afresh after each task because a callback may add or cancel others. A task
  // that rearms itself every 30 ms runs at 30, 60 and 90 in advance(100), and the clock ends at
  // 100.
  while (true) {
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return !t->pending(); }),
                 tasks_.end());
    auto it = std::min_element(tasks_.begin(), tasks_.end(),
                               [](const auto& a, const auto& b) { return a->due < b->due; });
    if (it == tasks_.end() || (*it)->due > until) break;
    runNext();
  }
  now_ = until;
}

int ManualScheduler::pendingCount() const {
  return static_cast<int>(std::count_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return t->pending(); }));
}

}  // namespace korvane::app::testing
