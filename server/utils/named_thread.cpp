#include "utils/named_thread.h"

#include <cstdio>
#include <exception>

#include "utils/thread_name.h"

namespace korvane {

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
    _thread.detach();
}

bool NamedThread::finished() const {
  if (!_done) return true;
  std::lock_guard guard(_done->mutex);
  return _done->done;
}

void NamedThread::join() {
  if (!_thread.joinable()) return;
  if (_thread.get_id() == std::this_thread::get_id())
    _thread.detach();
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

void NamedThread::detach() {
  if (_thread.joinable()) _thread.detach();
}

}  // namespace korvane
