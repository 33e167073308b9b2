#pragma once
// One process-wide log format on standard error:
//   2026-01-31T12:00:00 [INFO] channel: message
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace korvane {

// Sets the format and level once; safe to call more than once.
void setup_logging();

// The logger of one channel ("korvane", "DB.database", ...), created on first use.
std::shared_ptr<spdlog::logger> get_logger(const std::string& channel);

}  // namespace korvane
