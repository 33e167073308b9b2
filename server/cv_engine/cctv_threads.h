#pragma once
// The hand-over piece of a camera instance: a bounded queue whose producers
// never wait. Its threads are utils/named_thread.h's.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <atomic>
#include <mutex>
#include <optional>

namespace korvane {

// First-in first-out queue of at most `capacity` entries. An entry is an item
// or the end marker (which tells the consumer to end its loop).
template <typename T>
class BoundedQueue {
 public:
  enum class Take { Item, EndMarker, TimedOut };

  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  size_t capacity() const { return capacity_; }
  size_t size() const {
    std::lock_guard guard(mutex_);
    return entries_.size();
  }

  // Adds the item unless the queue is full; never waits.
  bool try_put(T item) {
    {
      std::lock_guard guard(mutex_);
      if (entries_.size() >= capacity_) return false;
      entries_.emplace_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }

  // Adds the end marker without waiting: a full queue gives up its oldest
  // item to make room, so the marker always gets in.
  void put_end_marker() {
    {
      std::lock_guard guard(mutex_);
      if (entries_.size() >= capacity_ && !entries_.empty()) entries_.pop_front();
      entries_.emplace_back(std::nullopt);
    }
    ready_.notify_one();
  }

  // Waits at most `timeout` for the next entry; an item is moved into `out`.
  template <typename Rep, typename Period>
  Take take(T& out, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock guard(mutex_);
    if (!ready_.wait_for(guard, timeout, [&] { return !entries_.empty(); })) return Take::TimedOut;
    std::optional<T> entry = std::move(entries_.front());
    entries_.pop_front();
    if (!entry) return Take::EndMarker;
    out = std::move(*entry);
    return Take::Item;
  }

  // A consumer's loop: while `running` is set, waits at most `wait` for an
  // entry and hands each item to `handle`; returns on a cleared flag or at
  // the end marker.
  template <typename Rep, typename Period, typename Handle>
  void consume_while(const std::atomic<bool>& running, std::chrono::duration<Rep, Period> wait, Handle&& handle) {
    while (running) {
      T item;
      Take taken = take(item, wait);
      if (taken == Take::EndMarker) return;
      if (taken == Take::Item) handle(item);
    }
  }

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::optional<T>> entries_;
};

}  // namespace korvane
