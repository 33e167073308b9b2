#include "utils/console.h"

#include <cstdio>
#include <mutex>

namespace korvane {

void print_line(std::string_view line) {
  // Never destroyed: detached threads may still print while the process exits.
  static std::mutex& lock = *new std::mutex;
  std::lock_guard guard(lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace korvane
