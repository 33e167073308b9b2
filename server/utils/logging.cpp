#include "utils/logging.h"

#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace korvane {
namespace {

// spdlog's own level names are lower case and say "warning" only in full
// builds; the log format wants INFO, WARNING, ERROR.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const char* name = "INFO";
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARNING"; break;
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::critical: name = "CRITICAL"; break;
      default: break;
    }
    dest.append(name, name + std::char_traits<char>::length(name));
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

std::mutex g_mutex;
std::shared_ptr<spdlog::sinks::stderr_sink_mt> g_sink;

// Every logger's second sink; without attached sinks it passes nothing on.
// The loggers share it, so it lives as long as the last of them.
const std::shared_ptr<spdlog::sinks::dist_sink_mt>& tap() {
  static const auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return sink;
}

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<UpperLevelFlag>('*');
  formatter->set_pattern("%Y-%m-%dT%H:%M:%S [%*] %n: %v");
  return formatter;
}

std::shared_ptr<spdlog::sinks::stderr_sink_mt> sink_locked() {
  if (!g_sink) {
    g_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    g_sink->set_formatter(make_formatter());
  }
  return g_sink;
}

}  // namespace

void setup_logging() {
  std::lock_guard lock(g_mutex);
  sink_locked();
  spdlog::set_level(spdlog::level::info);
}

std::shared_ptr<spdlog::logger> get_logger(const std::string& channel) {
  std::lock_guard lock(g_mutex);
  if (auto existing = spdlog::get(channel)) return existing;
  auto logger = std::make_shared<spdlog::logger>(channel, spdlog::sinks_init_list{sink_locked(), tap()});
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

void attach_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) { tap()->add_sink(std::move(sink)); }

void detach_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { tap()->remove_sink(sink); }

}  // namespace korvane
