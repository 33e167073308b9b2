#include "utils/named_thread.h"

#include <cstdio>
#include <exception>

#include "utils/thread_name.h"

namespace korvane {

NamedThread::NamedThread(std::string name, std::function<void()> body)
    : name_(std::move(name)), done_(std::make_shared<Done>()) {
  thread_ = std::thread([name = name_, done = done_, body = std::move(body)]() mutable {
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
    name_ = std::move(other.name_);
    done_ = std::move(other.done_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void NamedThread::release() noexcept {
  if (!thread_.joinable()) return;
  // The owner may be destroyed on this very thread (it let go of the last
  // reference); a body still running owns what it uses and ends alone.
  if (thread_.get_id() != std::this_thread::get_id() && finished())
    thread_.join();
  else
    thread_.detach();
}

bool NamedThread::finished() const {
  if (!done_) return true;
  std::lock_guard guard(done_->mutex);
  return done_->done;
}

void NamedThread::join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

bool NamedThread::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (!thread_.joinable()) return finished();
  {
    std::unique_lock guard(done_->mutex);
    if (!done_->cv.wait_until(guard, deadline, [&] { return done_->done; })) return false;
  }
  join();
  return true;
}

void NamedThread::detach() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace korvane
