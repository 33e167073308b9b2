#pragma once
// One process-wide log format on standard error:
//   2026-01-31T12:00:00 [INFO] channel: message
#include <memory>
#include <string>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace korvane {

// Sets the format and level once; safe to call more than once.
void setup_logging();

// The logger of one channel ("korvane", "DB.database", ...), created on first use.
std::shared_ptr<spdlog::logger> get_logger(const std::string& channel);

// Further destinations of every channel's lines (the tests' log captures),
// each with its own format. A logger's own list of sinks must not change
// while other threads log through it, so every logger is made with one tap
// that these join and leave under its lock, at any time.
void attach_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void detach_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace korvane
