#pragma once
// A fixed set of threads for the work that may block (storage, files,
// encoding), so the event loop never does.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvane::web {

class WorkerPool {
 public:
  // `niceness` > 0 lowers the threads' scheduling priority (and that of the
  // threads they start), so that they yield the processor to other work.
  explicit WorkerPool(std::size_t threads, int niceness = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; false (the job dropped) once the pool is stopping. A job
  // that throws is logged and the thread goes on.
  bool submit(std::function<void()> job);
  // The same as a function that stays safe to call after the pool is gone
  // (it then refuses every job).
  std::function<bool(std::function<void()>)> submitter() const;
  // Drops the queued jobs and waits up to timeout for the running ones.
  // False when a thread was still busy: it is then left to finish alone.
  bool stop(std::chrono::milliseconds timeout);

  struct State;

 private:
  std::shared_ptr<State> _state;
  std::vector<std::thread> _threads;
};

}  // namespace korvane::web
