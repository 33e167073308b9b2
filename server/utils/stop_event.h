#pragma once
// A flag that threads can set, clear, test and wait on with a time-out.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvane {

class StopEvent {
 public:
  void set() {
    {
      std::lock_guard guard(lock_);
      flag_ = true;
    }
    changed_.notify_all();
  }

  void clear() {
    std::lock_guard guard(lock_);
    flag_ = false;
  }

  bool is_set() const {
    std::lock_guard guard(lock_);
    return flag_;
  }

  // Waits until the flag is set or the time-out passes; true when it is set.
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [this] { return flag_; });
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool flag_ = false;
};

}  // namespace korvane
