// Bounded hand-over queue and the camera thread's bounded wait.
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "cv_engine/cctv_threads.h"

using namespace korvane;
using namespace std::chrono_literals;
using Queue = BoundedQueue<int>;

TEST(BoundedQueue, ProducersNeverWaitAndFullQueuesRefuse) {
  Queue q(2);
  EXPECT_TRUE(q.try_put(1));
  EXPECT_TRUE(q.try_put(2));
  EXPECT_FALSE(q.try_put(3));
  int out = 0;
  EXPECT_EQ(q.take(out, 0ms), Queue::Take::Item);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(q.take(out, 0ms), Queue::Take::Item);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(q.take(out, 20ms), Queue::Take::TimedOut);
}

TEST(BoundedQueue, EndMarkerGetsIntoAFullQueue) {
  Queue q(2);
  q.try_put(1);
  q.try_put(2);
  q.put_end_marker();  // must not wait for room
  EXPECT_EQ(q.size(), 2u);
  int out = 0;
  EXPECT_EQ(q.take(out, 0ms), Queue::Take::Item);
  EXPECT_EQ(out, 2);  // the oldest item made room
  EXPECT_EQ(q.take(out, 0ms), Queue::Take::EndMarker);
}

TEST(BoundedQueue, WaitingConsumerWakesOnPut) {
  Queue q(1);
  std::atomic<int> got{0};
  CameraThread consumer("consumer", [&] {
    int out = 0;
    if (q.take(out, 5s) == Queue::Take::Item) got = out;
  });
  q.try_put(42);
  EXPECT_TRUE(consumer.join_for(5s));
  EXPECT_EQ(got, 42);
}

TEST(CameraThread, StuckBodyIsLeftToFinishWithWhatItOwns) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto owned = std::make_shared<int>(7);
  auto finished_with = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<int> watch = owned;
  {
    CameraThread stuck("stuck", [release, owned, finished_with] {
      while (!*release) std::this_thread::sleep_for(1ms);
      *finished_with = *owned;
    });
    owned.reset();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(stuck.join_for(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_FALSE(stuck.finished());
  }  // the thread object goes; the thread goes on
  *release = true;
  for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(watch.expired());  // the body let go of what it owned
  EXPECT_EQ(*finished_with, 7);
}

TEST(CameraThread, ErrorEndsTheThreadWithAReportNamingIt) {
  ::testing::internal::CaptureStderr();
  CameraThread failing("ML_Gate 1", [] { throw std::runtime_error("tracker exploded"); });
  EXPECT_TRUE(failing.join_for(5s));
  EXPECT_TRUE(failing.finished());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ML_Gate 1"), std::string::npos);
  EXPECT_NE(err.find("tracker exploded"), std::string::npos);
}
