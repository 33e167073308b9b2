// Log captures made and dropped while other threads log on their channel:
// a capture sees its channel's lines while it lives, and no logging thread
// is ever inside a capture already dropped (the sanitizer build shows it).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/test_support.h"

namespace korvane::testing {
namespace {

// Standard error goes nowhere while the object lives: the loggers also write
// there, and the threads below write a great deal.
class QuietStandardError {
 public:
  QuietStandardError() : _saved(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~QuietStandardError() {
    ::dup2(_saved, STDERR_FILENO);
    ::close(_saved);
  }

 private:
  int _saved;
};

TEST(LogCaptureTest, CapturesComeAndGoWhileOtherThreadsLog) {
  const auto log = get_logger("capture.busy");
  const auto other = get_logger("capture.other");
  QuietStandardError quiet;
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&, t] {
      while (!stop) {
        log->info("busy {}", t);
        other->warn("other {}", t);
      }
    });
  for (int i = 0; i < 2000; ++i) {
    LogCapture capture("capture.busy", "%l %v", 4);
    if (i % 100 != 0) continue;
    // Its own channel only, in its own format, the newest few kept.
    log->info("marker {}", i);
    EXPECT_TRUE(eventually([&] { return capture.lines().size() == 4u; }));
    for (const auto& line : capture.lines())
      EXPECT_TRUE(line.starts_with("info busy ") || line == "info marker " + std::to_string(i)) << line;
  }
  stop = true;
  for (auto& t : producers) t.join();

  LogCapture capture("capture.busy");
  log->info("last");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"last"});
}

}  // namespace
}  // namespace korvane::testing
