#include "web/event_loop.h"

#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace korvane::web {

bool EventLoop::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (context_ == nullptr) return false;
  boost::asio::post(*context_, std::move(fn));
  return true;
}

boost::asio::io_context& EventLoop::context() {
  std::lock_guard lock(mutex_);
  if (context_ == nullptr) throw std::logic_error("the event loop has ended");
  return *context_;
}

void EventLoop::attach(boost::asio::io_context* context) {
  std::lock_guard lock(mutex_);
  context_ = context;
}

void EventLoop::detach() {
  std::lock_guard lock(mutex_);
  context_ = nullptr;
}

}  // namespace korvane::web
