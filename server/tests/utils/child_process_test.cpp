#include "utils/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace korvane {
namespace {

using namespace std::chrono_literals;

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return out;
  }
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(ChildProcess, PassesArgumentsVerbatimWithoutAShell) {
  auto child = ChildProcess::spawn(
      {"/usr/bin/printf", "%s|", "two words", "$(echo no)", "'quoted'", "*", "semi;colon", ""});
  EXPECT_EQ(read_all(child->stdout_fd()), "two words|$(echo no)|'quoted'|*|semi;colon||");
  ASSERT_TRUE(child->wait_for(5s));
  EXPECT_EQ(child->exit_code(), 0);
}

TEST(ChildProcess, FindsABareProgramNameOnThePath) {
  auto child = ChildProcess::spawn({"echo", "hello"});
  EXPECT_EQ(read_all(child->stdout_fd()), "hello\n");
}

TEST(ChildProcess, SeparatesOutputAndErrorStreams) {
  auto child = ChildProcess::spawn({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(read_all(child->stdout_fd()), "out\n");
  EXPECT_EQ(read_all(child->stderr_fd()), "err\n");
  ASSERT_TRUE(child->wait_for(5s));
  EXPECT_EQ(child->exit_code(), 3);
}

// Standard input is the null device (a console key press must not reach the
// child), and descriptors the parent left open do not reach the child. The
// shell's own pipeline descriptors come and go, so only the strays are checked.
TEST(ChildProcess, ChildSeesNullInputAndNoStrayDescriptors) {
  int stray[2];
  ASSERT_EQ(::pipe(stray), 0);  // deliberately not close-on-exec
  const std::string script = "readlink /proc/self/fd/0; cat; for fd in " + std::to_string(stray[0]) + " " +
                             std::to_string(stray[1]) + "; do [ -e /proc/$$/fd/$fd ] && echo open $fd; done; true";
  auto child = ChildProcess::spawn({"/bin/sh", "-c", script});
  const std::string out = read_all(child->stdout_fd());
  ::close(stray[0]);
  ::close(stray[1]);
  EXPECT_EQ(out, "/dev/null\n");
}

TEST(ChildProcess, ReportsAProgramThatCannotStart) {
  try {
    ChildProcess::spawn({"/nonexistent/ffmpeg", "-version"});
    FAIL() << "spawn succeeded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
    EXPECT_NE(std::string(e.what()).find("/nonexistent/ffmpeg"), std::string::npos);
  }
  EXPECT_THROW(ChildProcess::spawn({}), std::invalid_argument);
}

TEST(ChildProcess, TerminateThenKillAChildThatIgnoresTerminate) {
  auto child = ChildProcess::spawn({"/bin/sh", "-c", "trap '' TERM; echo armed; while :; do sleep 0.05; done"});
  char buf[6];
  ASSERT_EQ(::read(child->stdout_fd(), buf, sizeof buf), 6);  // the trap is set
  child->terminate();
  EXPECT_FALSE(child->wait_for(300ms));
  child->kill();
  ASSERT_TRUE(child->wait_for(5s));
  EXPECT_EQ(child->exit_code(), 128 + SIGKILL);
  // Signals after the end are harmless and the id is never signalled again.
  child->terminate();
  EXPECT_NO_THROW(child->kill());
}

TEST(ChildProcess, SeveralThreadsWaitForTheSameEnd) {
  auto child = ChildProcess::spawn({"/bin/sleep", "0.3"});
  std::atomic<int> ended{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (child->wait_for(10s)) ++ended;
    });
  child->wait();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(ended, 3);
  EXPECT_TRUE(child->has_exited());
  EXPECT_EQ(child->exit_code(), 0);
}

TEST(ChildProcess, DroppingTheHandleEndsARunningChild) {
  pid_t pid;
  {
    auto child = ChildProcess::spawn({"/bin/sleep", "30"});
    pid = child->pid();
    EXPECT_TRUE(process_exists(pid));
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (process_exists(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_exists(pid));
}

}  // namespace
}  // namespace korvane
