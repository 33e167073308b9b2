#include "web/worker_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "utils/logging.h"

namespace korvane::web {

// Shared with the threads so that one left running after a timed-out stop
// never touches freed memory.
struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable exited;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::size_t alive = 0;
};

namespace {

void work(const std::shared_ptr<WorkerPool::State>& state) {
  std::unique_lock lock(state->mutex);
  while (true) {
    state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
    if (state->stopping) break;
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      get_logger("korvane.http")->error("Worker job failed: {}", e.what());
    } catch (...) {
      get_logger("korvane.http")->error("Worker job failed with an unknown error");
    }
    job = nullptr;  // release what the job held before taking the lock again
    lock.lock();
  }
  --state->alive;
  state->exited.notify_all();
}

}  // namespace

WorkerPool::WorkerPool(std::size_t threads, int niceness) : _state(std::make_shared<State>()) {
  if (threads == 0) threads = 1;
  _state->alive = threads;
  for (std::size_t i = 0; i < threads; ++i)
    _threads.emplace_back([state = _state, niceness] {
      // Per thread on Linux; a failure only leaves the usual priority.
      if (niceness > 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness);
      work(state);
    });
}

WorkerPool::~WorkerPool() { stop(std::chrono::seconds(10)); }

namespace {

bool queue_job(WorkerPool::State& state, std::function<void()>& job) {
  {
    std::lock_guard lock(state.mutex);
    if (state.stopping) return false;
    state.jobs.push_back(std::move(job));
  }
  state.wake.notify_one();
  return true;
}

}  // namespace

bool WorkerPool::submit(std::function<void()> job) { return queue_job(*_state, job); }

std::function<bool(std::function<void()>)> WorkerPool::submitter() const {
  // A refused job is let go by the caller, outside the pool's lock.
  return [state = _state](std::function<void()> job) { return queue_job(*state, job); };
}

bool WorkerPool::stop(std::chrono::milliseconds timeout) {
  if (_threads.empty()) return true;
  std::deque<std::function<void()>> dropped;
  bool finished = false;
  {
    std::unique_lock lock(_state->mutex);
    _state->stopping = true;
    dropped.swap(_state->jobs);
    _state->wake.notify_all();
    finished = _state->exited.wait_for(lock, timeout, [&] { return _state->alive == 0; });
  }
  dropped.clear();  // outside the lock: a job's captures may do work when freed
  for (auto& t : _threads) {
    if (finished)
      t.join();
    else
      t.detach();
  }
  _threads.clear();
  if (!finished) get_logger("korvane.http")->error("Worker threads still busy after {} ms; left to finish alone", timeout.count());
  return finished;
}

}  // namespace korvane::web
