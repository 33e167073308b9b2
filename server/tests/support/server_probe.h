#pragma once
// Test access to the server's report executor: jobs queued on it as report
// routes are, and a block that holds every one of its threads.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "web/server.h"

namespace korvane::web {

class ServerProbe {
 public:
  explicit ServerProbe(Server& server) : _server(server) {}
  bool submit_report(std::function<void()> job) { return _server._submit_report(std::move(job)); }
  // A fault thrown on the connection's thread once a request head is read.
  void inject_io_fault(std::function<void(const Request&)> fault) { _server._inject_io_fault(std::move(fault)); }
  std::size_t bodies_held() const { return _server._bodies_held(); }

 private:
  Server& _server;
};

// Occupies `threads` threads of the server's report executor until release()
// (or the end of the object): what reports that render for a long time do.
class ReportExecutorBlock {
 public:
  ReportExecutorBlock(Server& server, std::size_t threads) : _threads(threads) {
    for (std::size_t i = 0; i < threads; ++i)
      ServerProbe(server).submit_report([state = _state] {
        std::unique_lock lock(state->mutex);
        ++state->running;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->released; });
      });
  }
  ~ReportExecutorBlock() { release(); }
  ReportExecutorBlock(const ReportExecutorBlock&) = delete;
  ReportExecutorBlock& operator=(const ReportExecutorBlock&) = delete;

  // True once every thread is held.
  bool wait_until_held(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    std::unique_lock lock(_state->mutex);
    return _state->changed.wait_for(lock, timeout, [&] { return _state->running == _threads; });
  }
  void release() {
    std::lock_guard lock(_state->mutex);
    _state->released = true;
    _state->changed.notify_all();
  }

 private:
  // Shared with the jobs, which may start after the block is gone.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;
    bool released = false;
  };
  const std::size_t _threads;
  std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace korvane::web
