#pragma once
// A gate in front of an object that other threads call into and that goes
// away at a known moment: calls pass while it is open; close() shuts it and
// waits for the calls under way, so no call reaches the object afterwards.
// Held through a shared_ptr by the callers (e.g. a callback handed to threads
// that may outlive the object), so the gate itself always outlives them.
#include <condition_variable>
#include <mutex>

namespace korvane {

class CallGate {
 public:
  // Runs fn() when the gate is open; false (fn not run) once it is closed.
  // fn's errors reach the caller.
  template <typename F>
  bool run(F&& fn) {
    {
      std::lock_guard guard(mutex_);
      if (closed_) return false;
      ++active_;
    }
    struct Leave {
      CallGate& gate;
      ~Leave() {
        std::lock_guard guard(gate.mutex_);
        if (--gate.active_ == 0) gate.idle_.notify_all();
      }
    } leave{*this};
    fn();
    return true;
  }

  // No call passes afterwards; returns once the calls under way have ended.
  // Not to be called from inside run() (it would wait for itself).
  void close() {
    std::unique_lock guard(mutex_);
    closed_ = true;
    idle_.wait(guard, [this] { return active_ == 0; });
  }

  bool closed() const {
    std::lock_guard guard(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;
  bool closed_ = false;
};

}  // namespace korvane
