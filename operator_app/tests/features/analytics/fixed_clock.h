#pragma once
// A wall clock that stands where the test puts it.
#include <QDateTime>

#include "core/clock.h"

namespace korvane::app::testing {

class FixedClock final : public Clock {
 public:
  explicit FixedClock(QDateTime now) : now_(std::move(now)) {}
  QDateTime now() const override { return now_; }
  std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
  void set(QDateTime now) { now_ = std::move(now); }

 private:
  QDateTime now_;
};

}  // namespace korvane::app::testing
