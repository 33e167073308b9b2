// The bounded hand-over queue of a camera instance.
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "cv_engine/cctv_threads.h"
#include "utils/named_thread.h"

using namespace korvane;
using namespace std::chrono_literals;
using Queue = BoundedQueue<int>;

TEST(BoundedQueue, ProducersNeverWaitAndFullQueuesRefuse) {
  Queue q(2);
  EXPECT_TRUE(q.try_put(1));
  EXPECT_TRUE(q.try_put(2));
  // The refused 3 leaves the queue as it was: 1 and 2 still come out in order.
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
  // The marker takes up a place itself: 1 is dropped, leaving 2 and the marker.
  EXPECT_EQ(q.size(), 2u);
  int out = 0;
  EXPECT_EQ(q.take(out, 0ms), Queue::Take::Item);
  EXPECT_EQ(out, 2);  // the oldest item made room
  EXPECT_EQ(q.take(out, 0ms), Queue::Take::EndMarker);
}

TEST(BoundedQueue, WaitingConsumerWakesOnPut) {
  Queue q(1);
  std::atomic<int> got{0};
  // The put may come before or after the consumer starts to wait; both must deliver 42. The thread
  // holds references to got and q, so it is joined before got is read.
  NamedThread consumer("consumer", [&] {
    int out = 0;
    if (q.take(out, 5s) == Queue::Take::Item) got = out;
  });
  q.try_put(42);
  EXPECT_TRUE(consumer.join_for(5s));
  EXPECT_EQ(got, 42);
}
