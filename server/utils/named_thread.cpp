#include "utils/named_thread.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <list>

#include "utils/thread_name.h"

namespace korvane {

namespace {

// The threads let go of before they ended. Never destroyed: threads are
// handed over until the process ends. A list, so that holding them never
// moves (and so never releases) one.
struct ReleasedThreads {
  std::mutex mutex;
  std::list<NamedThread> threads;
};

ReleasedThreads& released() {
  static ReleasedThreads& threads = *new ReleasedThreads;
  return threads;
}

// Keeps the thread of `node` (a list of one), and joins those kept that
// have finished meanwhile. Allocates nothing.
void keep_released(std::list<NamedThread>&& node) noexcept {
  std::list<NamedThread> finished;
  auto& r = released();
  {
    std::lock_guard guard(r.mutex);
    for (auto it = r.threads.begin(); it != r.threads.end();) {
      auto next = std::next(it);
      if (it->finished()) finished.splice(finished.end(), r.threads, it);
      it = next;
    }
    r.threads.splice(r.threads.end(), node);
  }
  // Outside the lock: what is left of a finished thread (its thread-local
  // clean-up) may take a moment.
  for (auto& t : finished) {
    try {
      t.join();
    } catch (...) {
      // Cannot happen for a thread of its own; it is let go of with the list.
    }
  }
}

}  // namespace

bool join_released_threads(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto& r = released();
  for (;;) {
    std::list<NamedThread> batch;
    {
      std::lock_guard guard(r.mutex);
      batch.splice(batch.end(), r.threads);
    }
    if (batch.empty()) return true;
    // A thread that ends may let go of others (an instance freed by its last
    // thread): they are handed over meanwhile and taken in the next round.
    for (auto it = batch.begin(); it != batch.end();) {
      const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{});
      it = it->wait_for(left) ? batch.erase(it) : std::next(it);
    }
    if (!batch.empty()) {
      std::lock_guard guard(r.mutex);
      r.threads.splice(r.threads.end(), batch);
      return false;
    }
  }
}

std::size_t released_thread_count() {
  auto& r = released();
  std::lock_guard guard(r.mutex);
  return r.threads.size();
}

NamedThread::NamedThread(std::string name, std::function<void()> body)
    : _name(std::move(name)), _done(std::make_shared<Done>()) {
  _thread = std::thread([name = _name, done = _done, body = std::move(body)]() mutable {
    set_thread_name(name);
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Exception in thread %s: %s\n", name.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "Exception in thread %s: unknown error\n", name.c_str());
    }
    body = nullptr;
    {
      std::lock_guard guard(done->mutex);
      done->done = true;
    }
    done->cv.notify_all();
  });
}

NamedThread::~NamedThread() { release(); }

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    release();
    _name = std::move(other._name);
    _done = std::move(other._done);
    _thread = std::move(other._thread);
  }
  return *this;
}

void NamedThread::release() noexcept {
  if (!_thread.joinable()) return;
  // The owner may be destroyed on this very thread (it let go of the last
  // reference); a body still running owns what it uses and ends alone.
  if (_thread.get_id() != std::this_thread::get_id() && finished())
    _thread.join();
  else
    let_go();
}

bool NamedThread::finished() const {
  if (!_done) return true;
  std::lock_guard guard(_done->mutex);
  return _done->done;
}

void NamedThread::join() {
  if (!_thread.joinable()) return;
  if (_thread.get_id() == std::this_thread::get_id())
    let_go();
  else
    _thread.join();
}

bool NamedThread::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (!_thread.joinable()) return finished();
  {
    std::unique_lock guard(_done->mutex);
    if (!_done->cv.wait_until(guard, deadline, [&] { return _done->done; })) return false;
  }
  join();
  return true;
}

void NamedThread::let_go() noexcept {
  if (!_thread.joinable()) return;
  std::list<NamedThread> node;
  std::string name;
  try {
    node.emplace_back();
    name = _name;
  } catch (...) {
    _thread.detach();  // no memory to keep it: it runs on unowned
    return;
  }
  std::shared_ptr<Done> done = _done;
  node.back() = std::move(*this);
  // Still tells its name and whether its body has ended.
  _name = std::move(name);
  _done = std::move(done);
  keep_released(std::move(node));
}

}  // namespace korvane
