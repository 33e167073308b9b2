#pragma once
// Time as the application's components see it: a wall clock for stamps, a
// monotonic clock for ages, and a scheduler for one-shot timers. Components
// take these by reference so tests can run them by hand (see
// tests/support/manual_scheduler.h).
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace korvane::app {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current instant: the machine's local time in the application; a
  // test may give it in any zone.
  virtual QDateTime now() const = 0;
  virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
};

class SystemClock final : public Clock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTime(); }
  std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
  static SystemClock& instance();
};

// Server stamps are UTC digits without a zone: "YYYY-MM-DD HH:MM:SS" (or
// with "T", a fraction, or a date alone). They are held as UTC date-times
// with those digits, so every well-formed stamp is valid (a local reading
// fails in the spring-forward gap and is ambiguous in the repeated autumn
// hour) and toString shows the stored digits in every zone. A stamp that
// carries its own zone ("Z", "+02:00") is taken at its instant, on the same
// clock. Nothing for text that is not such a stamp.
std::optional<QDateTime> parseServerStamp(const QString& text);
// A stamp read as UTC: one already in UTC (or with a zone) keeps its
// instant; a local date-time is taken as UTC digits.
QDateTime stampAsUtc(const QDateTime& stamp);
// Whole seconds from a server stamp to `now` (negative when it lies ahead).
qint64 secondsSinceStamp(const QDateTime& stamp, const QDateTime& now);

// The clock of the stored stamps (UTC). The server compares the digits of a
// period's or a picked day's date-times with its UTC stamps, and the screens
// show those digits, so periods and "today" are taken on this clock: on the
// local one a passage of the last hours is missing west of UTC, and "Today"
// selects another day than the rows show.
QDateTime stampClockNow(const Clock& clock);
QDate stampClockToday(const Clock& clock);
// A day of that clock as a filter's date-time: its midnight, in UTC (every
// midnight exists there, whatever the local zone's daylight saving does).
QDateTime stampDayStart(const QDate& day);

// A pending one-shot task. Destroying the handle does not cancel it.
class ScheduledTask {
 public:
  virtual ~ScheduledTask() = default;
  virtual void cancel() = 0;
  virtual bool pending() const = 0;
};
using TaskHandle = std::shared_ptr<ScheduledTask>;

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs fn once after delay on the event loop, unless cancelled first or
  // context (when given) was destroyed.
  virtual TaskHandle schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) = 0;
};

// QTimer-backed scheduler on the current thread's event loop.
class QtScheduler final : public Scheduler {
 public:
  TaskHandle schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) override;
  static QtScheduler& instance();
};

}  // namespace korvane::app
