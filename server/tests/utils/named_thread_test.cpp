// The named thread: its name, its waits with and without a limit, and a body
// that outlives its owner.
#include "utils/named_thread.h"

#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

using namespace korvane;
using namespace std::chrono_literals;

namespace {

// A body that runs until released.
struct Gate {
  std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> body() const {
    return [open = open] {
      while (!*open) std::this_thread::sleep_for(1ms);
    };
  }
};

}  // namespace

TEST(NamedThread, TheSystemShowsItsName) {
  std::promise<std::string> seen;
  NamedThread t("FFmpegCapture_front_gate", [&] {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen.set_value(buf);
  });
  EXPECT_EQ(seen.get_future().get(), "FFmpegCapture_f");
  t.join();
  EXPECT_EQ(t.name(), "FFmpegCapture_front_gate");
}

TEST(NamedThread, WaitsWithALimitJoinOrKeepOrDetach) {
  // Ended within the limit: joined by either wait.
  for (bool detach_on_overrun : {false, true}) {
    NamedThread quick("quick", [] {});
    EXPECT_TRUE(detach_on_overrun ? quick.join_for(5s) : quick.wait_for(5s));
    EXPECT_FALSE(quick.joinable());
    EXPECT_TRUE(quick.finished());
  }
  // Overrun: wait_for keeps the thread, which is joined once it has ended.
  Gate gate;
  NamedThread slow("slow", gate.body());
  EXPECT_FALSE(slow.wait_for(30ms));
  EXPECT_TRUE(slow.joinable());
  EXPECT_FALSE(slow.finished());
  *gate.open = true;
  slow.join();
  EXPECT_FALSE(slow.joinable());
  EXPECT_TRUE(slow.finished());
}

TEST(NamedThread, StuckBodyIsLeftToFinishWithWhatItOwns) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto owned = std::make_shared<int>(7);
  auto finished_with = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<int> watch = owned;
  {
    NamedThread stuck("stuck", [release, owned, finished_with] {
      while (!*release) std::this_thread::sleep_for(1ms);
      *finished_with = *owned;
    });
    owned.reset();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(stuck.join_for(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_FALSE(stuck.joinable());  // let go of
    EXPECT_FALSE(stuck.finished());
  }  // the thread object goes; the thread goes on
  *release = true;
  for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(watch.expired());  // the body let go of what it owned
  EXPECT_EQ(*finished_with, 7);
}

TEST(NamedThread, OwnerDroppedOnItsOwnThreadDoesNotJoinItself) {
  // The body holds the last reference to its own thread object, as a camera
  // instance's thread does when its owner let go first.
  auto holder = std::make_shared<std::unique_ptr<NamedThread>>();
  std::promise<void> go;
  auto started = go.get_future().share();
  auto dropped = std::make_shared<std::promise<void>>();
  auto done = dropped->get_future();
  *holder = std::make_unique<NamedThread>("self", [holder, started, dropped]() mutable {
    started.wait();
    holder->reset();  // destroys the NamedThread on its own thread
    dropped->set_value();
  });
  holder.reset();
  go.set_value();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST(NamedThread, ErrorEndsTheThreadWithAReportNamingIt) {
  ::testing::internal::CaptureStderr();
  NamedThread failing("ML_Gate 1", [] { throw std::runtime_error("tracker exploded"); });
  EXPECT_TRUE(failing.join_for(5s));
  EXPECT_TRUE(failing.finished());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ML_Gate 1"), std::string::npos);
  EXPECT_NE(err.find("tracker exploded"), std::string::npos);
}

TEST(NamedThread, MoveAssignmentLetsGoOfTheHeldThread) {
  Gate gate;
  NamedThread t("first", gate.body());
  t = NamedThread("second", [] {});  // the running first thread is let go of
  EXPECT_EQ(t.name(), "second");
  EXPECT_TRUE(t.join_for(5s));
  *gate.open = true;
  NamedThread none;
  EXPECT_FALSE(none.joinable());
  EXPECT_TRUE(none.finished());
  none.join();  // nothing to wait for
}

// Threads let go of are kept, not detached: one that has finished is joined
// when the next is let go of, and the end of the process waits for the rest
// within its limit.
TEST(NamedThread, ThreadsLetGoOfAreJoinedByTheEndOfTheProcess) {
  ASSERT_TRUE(join_released_threads(5s));  // those of earlier tests
  Gate first;
  Gate second;
  NamedThread("first", first.body());  // dropped while running
  {
    NamedThread held("second", second.body());
    EXPECT_FALSE(held.join_for(10ms));
    EXPECT_FALSE(held.finished());  // still tells how its body is doing
  }
  EXPECT_EQ(released_thread_count(), 2u);

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(join_released_threads(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
  EXPECT_EQ(released_thread_count(), 2u);

  *first.open = true;
  std::this_thread::sleep_for(50ms);
  Gate third;
  NamedThread("third", third.body());
  EXPECT_EQ(released_thread_count(), 2u);  // the first was joined as the third came

  *second.open = true;
  *third.open = true;
  EXPECT_TRUE(join_released_threads(5s));
  EXPECT_EQ(released_thread_count(), 0u);
}
