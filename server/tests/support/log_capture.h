#pragma once
// What one log channel writes while the object lives.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "utils/logging.h"

namespace korvane::testing {

class LogCapture {
 public:
  // `pattern` is spdlog's: "%v" keeps the message alone, "%l %v" puts the
  // level before it. The newest `capacity` lines are kept.
  explicit LogCapture(const std::string& channel, const std::string& pattern = "%v", std::size_t capacity = 256)
      : _sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(capacity)), _logger(get_logger(channel)) {
    _sink->set_pattern(pattern);
    _logger->sinks().push_back(_sink);
  }
  ~LogCapture() { std::erase(_logger->sinks(), _sink); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Oldest first, without their line ends.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto l : _sink->last_formatted()) {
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
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> _sink;
  std::shared_ptr<spdlog::logger> _logger;
};

}  // namespace korvane::testing
