#include "utils/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace korvane {

void print_line(std::string_view line) {
  // Never destroyed: detached threads may still print while the process exits.
  static std::mutex& lock = *new std::mutex;
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole += '\n';
  // One stdio call per line, so even printers with locks of their own cannot split it.
  std::lock_guard guard(lock);
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

}  // namespace korvane
