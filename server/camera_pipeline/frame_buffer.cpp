#include "camera_pipeline/frame_buffer.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace korvane {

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
