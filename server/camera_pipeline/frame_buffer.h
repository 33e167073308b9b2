#pragma once
// The newest decoded frames of one camera in a fixed ring. One thread writes
// (the capture engine's reader); any number read at the same time, either the
// newest frame (live view) or the newest one they have not seen yet
// (recognition, which thereby never falls behind the stream).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace korvane {

// One decoded picture, shared read-only by the ring and every reader that took
// it: a reader that wants to change the image clones it first.
struct Frame {
  const cv::Mat data;                                     // height x width, CV_8UC3, BGR
  const std::chrono::steady_clock::time_point timestamp;  // when the ring received it
  const std::int64_t sequence;                            // 0, 1, 2 ... for this ring, no gaps
};

using FramePtr = std::shared_ptr<const Frame>;

// Pixel buffers of one size for the writer to fill, reused once nobody holds
// them any more: a frame still in the ring or with a reader keeps its buffer,
// so a shared frame never changes. Only the one writer calls acquire().
class FramePool {
 public:
  // Keeps at most max_buffers; beyond that every acquire allocates afresh.
  FramePool(int rows, int cols, int type, std::size_t max_buffers);

  // A buffer of the pool's size that no frame uses, its old pixels still in it.
  cv::Mat acquire();

  std::size_t size() const { return _buffers.size(); }

 private:
  const int _rows;
  const int _cols;
  const int _type;
  const std::size_t _max_buffers;
  std::vector<cv::Mat> _buffers;
  std::size_t _next = 0;  // where the search starts: the oldest buffer first
};

class ParallelFrameBuffer {
 public:
  // Throws std::invalid_argument for a ring_size below 1.
  explicit ParallelFrameBuffer(int ring_size = 10);

  // Adds one frame by reference (no pixel copy). Only one thread may write.
  void write(cv::Mat frame);

  // The newest frame, or null before the first write.
  FramePtr read_latest() const;

  // The newest frame whose sequence is above last_sequence, or null; older
  // unseen frames are skipped for good.
  FramePtr read_next_available(std::int64_t last_sequence) const;

  int ring_size() const { return _ring_size; }

 private:
  const int _ring_size;
  std::vector<FramePtr> _frames;
  int _write_idx = 0;
  std::int64_t _sequence = 0;
  mutable std::mutex _lock;
};

}  // namespace korvane
