// Recognition server entry point.
#include <exception>
#include <iostream>

#include "DB/database.h"
#include "utils/logging.h"

int main() {
  korvane::setup_logging();
  auto log = korvane::get_logger("korvane");
  try {
    korvane::ALPRDatabase db;
    log->info("Storage ready at {}", db.db_path);
  } catch (const std::exception& e) {
    log->error("Start-up failed: {}", e.what());
    return 1;
  }
  return 0;
}
