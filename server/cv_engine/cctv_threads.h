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

  explicit BoundedQueue(size_t capacity) : _capacity(capacity) {}

  size_t capacity() const { return _capacity; }
  size_t size() const {
    std::lock_guard guard(_mutex);
    return _entries.size();
  }

  // Adds the item unless the queue is full; never waits.
  bool try_put(T item) {
    {
      std::lock_guard guard(_mutex);
      if (_entries.size() >= _capacity) return false;
      _entries.emplace_back(std::move(item));
    }
    _ready.notify_one();
    return true;
  }

  // Adds the end marker without waiting: a full queue gives up its oldest
  // item to make room, so the marker always gets in.
  void put_end_marker() {
    {
      std::lock_guard guard(_mutex);
      if (_entries.size() >= _capacity && !_entries.empty()) _entries.pop_front();
      _entries.emplace_back(std::nullopt);
    }
    _ready.notify_one();
  }

  // Waits at most `timeout` for the next entry; an item is moved into `out`.
  template <typename Rep, typename Period>
  Take take(T& out, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock guard(_mutex);
    if (!_ready.wait_for(guard, timeout, [&] { return !_entries.empty(); })) return Take::TimedOut;
    std::optional<T> entry = std::move(_entries.front());
    _entries.pop_front();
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
  const size_t _capacity;
  mutable std::mutex _mutex;
  std::condition_variable _ready;
  std::deque<std::optional<T>> _entries;
};

}  // namespace korvane
