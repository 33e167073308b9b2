#include "utils/thread_name.h"

#include <pthread.h>

#include <thread>

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(ThreadName, CutToFifteenBytesOnACharacterBoundary) {
  const std::pair<std::string, std::string> cases[] = {
      {"short", "short"},
      {"exactly_15_byte", "exactly_15_byte"},
      {"FFmpegCapture_front_gate", "FFmpegCapture_f"},
      // "é" is two bytes at offsets 14 and 15: cut before it, never inside.
      {"FFmpegCapture_\xc3\xa9tage", "FFmpegCapture_"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(system_thread_name(name), expected) << name;
}

TEST(ThreadName, TheSystemShowsTheName) {
  std::string seen;
  std::thread([&] {
    set_thread_name("stderr_camera_with_a_long_name");
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  }).join();
  EXPECT_EQ(seen, "stderr_camera_w");
}

}  // namespace
}  // namespace korvane
