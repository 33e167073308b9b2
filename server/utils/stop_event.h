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
      std::lock_guard guard(_lock);
      _flag = true;
    }
    _changed.notify_all();
  }

  void clear() {
    std::lock_guard guard(_lock);
    _flag = false;
  }

  bool is_set() const {
    std::lock_guard guard(_lock);
    return _flag;
  }

  // Waits until the flag is set or the time-out passes; true when it is set.
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock guard(_lock);
    return _changed.wait_for(guard, timeout, [this] { return _flag; });
  }

 private:
  mutable std::mutex _lock;
  mutable std::condition_variable _changed;
  bool _flag = false;
};

}  // namespace korvane
