#pragma once
// A started thread with a name, waited for with or without a time limit.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace korvane {

// Contract:
// - The thread starts in the constructor and names itself (set_thread_name:
//   shown by the system, cut to its limit). An error escaping the body is
//   reported on standard error with the thread's name and ends the thread.
// - The body (and everything it captured) is let go of before the thread
//   counts as finished, so a joined thread holds nothing any more.
// - There is no timed join in C++: wait_for joins a thread that ended within
//   the limit and otherwise leaves it running and owned; join_for lets go of
//   it instead. join waits without a limit.
// - A thread is never joined from itself: join then lets go of it, and so
//   does the destructor (and a move assignment) for a thread that has not
//   finished. A body that may outlive its owner this way must own, through
//   shared pointers, everything it touches.
// - A thread let go of is not detached: the process keeps it, joins it once
//   it has finished, and at its end waits for it (join_released_threads), so
//   no such thread still runs while static objects are destroyed.
class NamedThread {
 public:
  NamedThread() = default;  // holds no thread
  NamedThread(std::string name, std::function<void()> body);
  ~NamedThread();
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;

  const std::string& name() const { return _name; }
  // A thread is held: not yet joined or detached.
  bool joinable() const { return _thread.joinable(); }
  // The body has ended (also true when no thread was ever started).
  bool finished() const;

  // Waits for the end without a limit.
  void join();
  // True when the thread ended within `timeout` (it is then joined); false
  // when it still runs (it stays held).
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    return wait_until(std::chrono::steady_clock::now() +
                      std::chrono::ceil<std::chrono::steady_clock::duration>(timeout));
  }
  // As wait_for, but a thread still running is let go of and ends by itself.
  template <typename Rep, typename Period>
  bool join_for(std::chrono::duration<Rep, Period> timeout) {
    if (wait_for(timeout)) return true;
    let_go();
    return false;
  }

 private:
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  // Hands the thread to the process's threads let go of.
  void let_go() noexcept;
  void release() noexcept;

  std::string _name;
  std::shared_ptr<Done> _done;
  std::thread _thread;
};

// Waits up to `limit` in all for the threads let go of (see NamedThread) to
// end, joining each; true when none is left running.
bool join_released_threads(std::chrono::milliseconds limit);
// How many threads let go of are still held (finished or not).
std::size_t released_thread_count();

}  // namespace korvane
