#include "camera_pipeline/frame_buffer.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// A tiny image whose pixels all hold `tag`, so a frame's content tells which write made it.
cv::Mat tagged(int tag) { return cv::Mat(2, 3, CV_8UC3, cv::Scalar::all(tag % 256)); }

int tag_of(const FramePtr& f) { return f->data.at<cv::Vec3b>(0, 0)[0]; }

std::optional<std::int64_t> seq(const FramePtr& f) {
  if (!f) return std::nullopt;
  return f->sequence;
}

TEST(FrameBuffer, ReadsAfterWrites) {
  struct Case {
    int ring_size;
    int writes;
    std::optional<std::int64_t> latest;
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> next;  // last_sequence -> result
  };
  const std::vector<Case> cases = {
      {10, 0, std::nullopt, {{-1, std::nullopt}}},
      {10, 1, 0, {{-1, 0}, {0, std::nullopt}, {-100, 0}}},
      {10, 13, 12, {{5, 12}, {11, 12}, {12, std::nullopt}, {40, std::nullopt}, {-1, 12}}},
      {1, 5, 4, {{-1, 4}, {3, 4}, {4, std::nullopt}}},
      {3, 3, 2, {{1, 2}, {2, std::nullopt}}},  // write index back at 0: newest sits in the last slot
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ring " << c.ring_size << ", " << c.writes << " writes");
    ParallelFrameBuffer ring(c.ring_size);
    for (int i = 0; i < c.writes; ++i) ring.write(tagged(i));
    EXPECT_EQ(seq(ring.read_latest()), c.latest);
    if (c.latest) {
      EXPECT_EQ(tag_of(ring.read_latest()), *c.latest);
    }
    for (const auto& [last, expected] : c.next) EXPECT_EQ(seq(ring.read_next_available(last)), expected) << last;
  }
}

TEST(FrameBuffer, SharesTheImageWithoutCopying) {
  ParallelFrameBuffer ring(2);
  cv::Mat image = tagged(7);
  const uchar* pixels = image.data;
  ring.write(image);
  EXPECT_EQ(ring.read_latest()->data.data, pixels);
  EXPECT_EQ(ring.read_next_available(-1)->data.data, pixels);
}

TEST(FrameBuffer, FrameHeldByAReaderOutlivesItsSlot) {
  ParallelFrameBuffer ring(2);
  ring.write(tagged(1));
  const FramePtr held = ring.read_latest();
  const auto stamp = held->timestamp;
  for (int i = 2; i < 6; ++i) ring.write(tagged(i));  // slot overwritten twice over
  EXPECT_EQ(held->sequence, 0);
  EXPECT_EQ(tag_of(held), 1);
  EXPECT_EQ(held->timestamp, stamp);
  EXPECT_EQ(ring.read_latest()->sequence, 4);
  EXPECT_GE(ring.read_latest()->timestamp, stamp);
}

// The writer's pool hands out only buffers that no frame and no reader
// holds: frames keep their pixels while buffers cycle through the ring.
TEST(FramePool, ReusesOnlyBuffersNobodyHolds) {
  FramePool pool(2, 3, CV_8UC3, 4);
  ParallelFrameBuffer ring(2);
  auto fill = [&](int tag) {
    cv::Mat m = pool.acquire();
    m.setTo(cv::Scalar::all(tag));
    ring.write(m);
  };
  fill(1);
  const FramePtr held = ring.read_latest();  // a reader keeps frame 1 past its slot
  for (int tag = 2; tag < 12; ++tag) fill(tag);
  EXPECT_EQ(tag_of(held), 1);
  EXPECT_EQ(held->data.at<cv::Vec3b>(1, 2), cv::Vec3b(1, 1, 1));
  // Ring (2) + the held frame + one free buffer cycling: no more were made.
  EXPECT_EQ(pool.size(), 4u);
  // The ring holds frames 10 and 11: the free buffer is the one frame 9 left.
  cv::Mat next = pool.acquire();
  EXPECT_NE(next.data, held->data.data);
  EXPECT_NE(next.data, ring.read_latest()->data.data);
  EXPECT_EQ(next.at<cv::Vec3b>(0, 0)[0], 9);

  // A buffer let go comes back; with every buffer held, a fresh one is made
  // and not kept.
  const uchar* reused = next.data;
  next.release();
  EXPECT_EQ(pool.acquire().data, reused);
  std::vector<cv::Mat> all_held{pool.acquire()};
  cv::Mat extra = pool.acquire();
  EXPECT_EQ(pool.size(), 4u);
  EXPECT_EQ(extra.rows, 2);
  EXPECT_EQ(extra.cols, 3);
  EXPECT_EQ(extra.type(), CV_8UC3);
}

TEST(FrameBuffer, RejectsARingWithoutSlots) {
  EXPECT_THROW(ParallelFrameBuffer(0), std::invalid_argument);
  EXPECT_THROW(ParallelFrameBuffer(-3), std::invalid_argument);
}

// One writer, several readers at once: each reader sees strictly rising
// sequences and every frame's pixels match the write that made it.
TEST(FrameBuffer, ReadersRunAlongsideTheWriter) {
  ParallelFrameBuffer ring(4);
  constexpr int kWrites = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      std::int64_t last = -1;
      while (!done) {
        const FramePtr f = (r == 0) ? ring.read_latest() : ring.read_next_available(last);
        if (!f) continue;
        if (tag_of(f) != f->sequence % 256) ++bad;
        if (r != 0) {
          if (f->sequence <= last) ++bad;
          last = f->sequence;
        }
      }
    });
  }
  for (int i = 0; i < kWrites; ++i) ring.write(tagged(i));
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(ring.read_latest()->sequence, kWrites - 1);
}

}  // namespace
}  // namespace korvane
