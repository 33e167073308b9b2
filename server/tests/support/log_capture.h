#pragma once
// What one log channel writes while the object lives. Safe to make and drop
// while other threads log: the capture joins and leaves the loggers' shared
// tap under the tap's lock, never a logger's own list of sinks.
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include "utils/logging.h"

namespace korvane::testing {

// The newest lines of one channel, formatted with the sink's own pattern.
class ChannelLines final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ChannelLines(std::string channel, std::size_t capacity) : _channel(std::move(channel)), _capacity(capacity) {}

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return {_lines.begin(), _lines.end()};
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.logger_name != _channel) return;
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    _lines.emplace_back(formatted.data(), formatted.size());
    if (_lines.size() > _capacity) _lines.pop_front();
  }
  void flush_() override {}

 private:
  const std::string _channel;
  const std::size_t _capacity;
  std::deque<std::string> _lines;
};

class LogCapture {
 public:
  // `pattern` is spdlog's: "%v" keeps the message alone, "%l %v" puts the
  // level before it. The newest `capacity` lines are kept.
  explicit LogCapture(const std::string& channel, const std::string& pattern = "%v", std::size_t capacity = 256)
      : _sink(std::make_shared<ChannelLines>(channel, capacity)) {
    _sink->set_pattern(pattern);
    get_logger(channel);  // made here if new, so it has the tap like every other
    attach_log_sink(_sink);
  }
  // Once detached, no logging thread is inside the sink any more.
  ~LogCapture() { detach_log_sink(_sink); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Oldest first, without their line ends.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto l : _sink->lines()) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      out.push_back(std::move(l));
    }
    return out;
  }
  // Every line, each ended by a newline.
  std::string text() const {
    std::string all;
    for (const auto& l : lines()) all += l + "\n";
    return all;
  }
  long count(const std::string& line) const {
    const auto all = lines();
    return std::count(all.begin(), all.end(), line);
  }
  bool has(const std::string& line) const { return count(line) > 0; }

 private:
  std::shared_ptr<ChannelLines> _sink;
};

}  // namespace korvane::testing
