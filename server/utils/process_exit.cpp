#include "utils/process_exit.h"

#include <cstdio>
#include <cstdlib>

#include "utils/logging.h"
#include "utils/named_thread.h"

namespace korvane {

void exit_after_threads(int status, std::chrono::milliseconds limit) {
  if (join_released_threads(limit)) std::exit(status);
  get_logger("korvane")->warn(
      "{} thread(s) still running {} ms after shut-down; ending without static clean-up", released_thread_count(),
      limit.count());
  exit_without_cleanup(status);
}

void exit_without_cleanup(int status) {
  // Every write to storage was a committed transaction, so nothing of it is
  // lost; logs and diagnostics are flushed here since _Exit does not.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace korvane
