#include "cv_engine/cctv_threads.h"

#include <cstdio>
#include <exception>

#include "utils/thread_name.h"

namespace korvane {

CameraThread::CameraThread(std::string name, std::function<void()> body)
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
    // Let go of what the body owns before reporting the end, so a joined
    // thread holds nothing any more.
    body = nullptr;
    {
      std::lock_guard guard(done->mutex);
      done->done = true;
    }
    done->cv.notify_all();
  });
}

CameraThread::~CameraThread() {
  if (!thread_.joinable()) return;
  // The owner may be destroyed on this very thread (it let go of the last
  // reference), and a thread cannot join itself; a body still running owns
  // what it uses and is left to end alone.
  if (thread_.get_id() != std::this_thread::get_id() && finished())
    thread_.join();
  else
    thread_.detach();
}

bool CameraThread::finished() const {
  std::lock_guard guard(done_->mutex);
  return done_->done;
}

bool CameraThread::join_for(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return finished();
  bool ended;
  {
    std::unique_lock guard(done_->mutex);
    ended = done_->cv.wait_for(guard, timeout, [&] { return done_->done; });
  }
  if (ended)
    thread_.join();
  else
    thread_.detach();
  return ended;
}

}  // namespace korvane
