#include "camera_pipeline/frame_buffer.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace korvane {

FramePool::FramePool(int rows, int cols, int type, std::size_t max_buffers)
    : _rows(rows), _cols(cols), _type(type), _max_buffers(max_buffers) {}

cv::Mat FramePool::acquire() {
  // A fresh buffer costs a page fault per page on its first fill, which is
  // more than the copy out of ffmpeg's pipe itself.
  for (std::size_t i = 0; i < _buffers.size(); ++i) {
    const std::size_t k = (_next + i) % _buffers.size();
    // Held by the pool alone: no frame and no reader has it, and nobody can
    // take it from here, so the count cannot rise again behind our back. An
    // atomic read that pairs with the last holder's release.
    if (CV_XADD(&_buffers[k].u->refcount, 0) == 1) {
      _next = (k + 1) % _buffers.size();
      return _buffers[k];
    }
  }
  cv::Mat fresh(_rows, _cols, _type);
  if (_buffers.size() < _max_buffers) _buffers.push_back(fresh);
  return fresh;
}

ParallelFrameBuffer::ParallelFrameBuffer(int ring_size) : _ring_size(ring_size) {
  if (ring_size < 1) throw std::invalid_argument("ring_size must be at least 1, got " + std::to_string(ring_size));
  _frames.resize(static_cast<std::size_t>(ring_size));
}

void ParallelFrameBuffer::write(cv::Mat frame) {
  // The counter is read outside the lock: only the one writer ever changes it.
  auto record = std::make_shared<const Frame>(Frame{std::move(frame), std::chrono::steady_clock::now(), _sequence});
  FramePtr dropped;
  {
    std::lock_guard guard(_lock);
    dropped = std::exchange(_frames[static_cast<std::size_t>(_write_idx)], std::move(record));
    _write_idx = (_write_idx + 1) % _ring_size;
    ++_sequence;
  }
  // `dropped` may hold the last reference to a frame; it is freed here, outside the lock.
}

FramePtr ParallelFrameBuffer::read_latest() const {
  std::lock_guard guard(_lock);
  return _frames[static_cast<std::size_t>((_write_idx - 1 + _ring_size) % _ring_size)];
}

FramePtr ParallelFrameBuffer::read_next_available(std::int64_t last_sequence) const {
  std::lock_guard guard(_lock);
  const FramePtr* best = nullptr;
  for (const auto& slot : _frames) {
    if (!slot || slot->sequence <= last_sequence) continue;
    if (best == nullptr || slot->sequence > (*best)->sequence) best = &slot;
  }
  return best != nullptr ? *best : nullptr;
}

}  // namespace korvane
