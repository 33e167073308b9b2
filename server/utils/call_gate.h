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
      std::lock_guard guard(_mutex);
      if (_closed) return false;
      ++_active;
    }
    struct Leave {
      CallGate& gate;
      ~Leave() {
        std::lock_guard guard(gate._mutex);
        if (--gate._active == 0) gate._idle.notify_all();
      }
    } leave{*this};
    fn();
    return true;
  }

  // No call passes afterwards; returns once the calls under way have ended.
  // Not to be called from inside run() (it would wait for itself).
  void close() {
    std::unique_lock guard(_mutex);
    _closed = true;
    _idle.wait(guard, [this] { return _active == 0; });
  }

  bool closed() const {
    std::lock_guard guard(_mutex);
    return _closed;
  }

 private:
  mutable std::mutex _mutex;
  std::condition_variable _idle;
  int _active = 0;
  bool _closed = false;
};

}  // namespace korvane
