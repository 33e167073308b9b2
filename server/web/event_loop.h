#pragma once
// The server's one event-loop thread, as other threads reach it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace boost::asio {
class io_context;
}

namespace korvane::web {

// Owned by a shared_ptr where it is made by the server, so services that
// remember it can keep it alive past the server's end.
class EventLoop : public std::enable_shared_from_this<EventLoop> {
 public:
  // Runs fn on the loop thread, after what is already queued. Safe from any
  // thread and never waits; false (fn dropped) once the server has ended.
  bool post(std::function<void()> fn);
  // Runs job on the server's worker pool, for work that may block (storage,
  // encoding). Any thread, never waits; false (job dropped) when no pool is
  // attached or it is stopping.
  bool submit(std::function<void()> job);
  bool in_loop_thread() const { return _thread.load() == std::this_thread::get_id(); }
  // For timers of services on the loop; valid while the server runs, that is
  // from the start steps until the stop steps have returned.
  boost::asio::io_context& context();

  // Used by the server that owns the loop.
  void attach(boost::asio::io_context* context);
  void attach_workers(std::function<bool(std::function<void()>)> submit);
  void set_thread(std::thread::id id) { _thread.store(id); }
  void detach();

 private:
  std::mutex _mutex;
  boost::asio::io_context* _context = nullptr;
  std::function<bool(std::function<void()>)> _workers;
  std::atomic<std::thread::id> _thread{};
};

}  // namespace korvane::web
