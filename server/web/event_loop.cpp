#include "web/event_loop.h"

#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace korvane::web {

bool EventLoop::post(std::function<void()> fn) {
  std::lock_guard lock(_mutex);
  if (_context == nullptr) return false;
  boost::asio::post(*_context, std::move(fn));
  return true;
}

bool EventLoop::submit(std::function<void()> job) {
  std::function<bool(std::function<void()>)> workers;
  {
    std::lock_guard lock(_mutex);
    workers = _workers;
  }
  // Called outside the lock: a refused job is destroyed in the call, and what
  // it holds may post to this loop when it goes.
  return workers && workers(std::move(job));
}

boost::asio::io_context& EventLoop::context() {
  std::lock_guard lock(_mutex);
  if (_context == nullptr) throw std::logic_error("the event loop has ended");
  return *_context;
}

void EventLoop::attach(boost::asio::io_context* context) {
  std::lock_guard lock(_mutex);
  _context = context;
}

void EventLoop::attach_workers(std::function<bool(std::function<void()>)> submit) {
  std::lock_guard lock(_mutex);
  _workers = std::move(submit);
}

void EventLoop::detach() {
  std::lock_guard lock(_mutex);
  _context = nullptr;
}

}  // namespace korvane::web
