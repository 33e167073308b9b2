/*
 * Reads server stamp text into UTC date-times and supplies the real clock and the timer-backed
 * scheduler. Parsing checks the text's shape first and lets Qt judge the values; the day helpers
 * then work on the same UTC digits. A scheduled task is shared by the caller's handle and the
 * timer, so cancelling through the handle empties what the timer later fires.
 */
#include "core/clock.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

namespace korvane::app {
namespace {

class TimerTask final : public ScheduledTask {
 public:
  explicit TimerTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void cancel() override { fn_ = nullptr; }
  bool pending() const override { return fn_ != nullptr; }
  void fire() {
    if (!fn_) return;
    // The function is moved out and the member cleared before the call, so pending() is already
    // false while it runs; a moved-from std::function has no guaranteed state, hence the explicit
    // null.
    auto fn = std::move(fn_);
    fn_ = nullptr;
    fn();
  }

 private:
  std::function<void()> fn_;
};

}  // namespace

std::optional<QDateTime> parseServerStamp(const QString& text) {
  QString t = text.trimmed();
  if (t.size() > 10 && t.at(10) == QLatin1Char(' ')) t[10] = QLatin1Char('T');
  static const QRegularExpression shape(QStringLiteral(
      R"(^(\d{4}-\d{2}-\d{2})(T\d{2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?(Z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
  const QRegularExpressionMatch m = shape.match(t);
  if (!m.hasMatch()) return std::nullopt;
  const QDate day = QDate::fromString(m.captured(1), Qt::ISODate);
  // The pattern checks digits only: "2024-02-30" matches it and is turned away here.
  if (!day.isValid()) return std::nullopt;
  if (!m.hasCaptured(2)) return QDateTime(day, QTime(0, 0), Qt::UTC);
  // Zone-less digits are UTC: parsed as such, never through local time.
  if (!m.hasCaptured(3)) t += QLatin1Char('Z');
  const QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
  if (!dt.isValid()) return std::nullopt;
  return dt.toUTC();
}

QDateTime stampAsUtc(const QDateTime& stamp) {
  // Local 10:00 at UTC+2 becomes 10:00 UTC, not 08:00; other time specs are converted by instant.
  if (stamp.timeSpec() != Qt::LocalTime) return stamp.toUTC();
  return QDateTime(stamp.date(), stamp.time(), Qt::UTC);
}

qint64 secondsSinceStamp(const QDateTime& stamp, const QDateTime& now) { return stampAsUtc(stamp).secsTo(now); }

QDateTime stampClockNow(const Clock& clock) { return clock.now().toUTC(); }

QDate stampClockToday(const Clock& clock) { return stampClockNow(clock).date(); }

QDateTime stampDayStart(const QDate& day) { return QDateTime(day, QTime(0, 0), Qt::UTC); }

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

TaskHandle QtScheduler::schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) {
  auto task = std::make_shared<TimerTask>(std::move(fn));
  // The timer's functor holds the task until it fires; a cancelled task
  // fires into nothing. With a context, Qt drops the call when it is gone.
  auto run = [task] { task->fire(); };
  if (context)
    QTimer::singleShot(delay, context, run);
  else
    QTimer::singleShot(delay, QCoreApplication::instance(), run);
  return task;
}

QtScheduler& QtScheduler::instance() {
  static QtScheduler scheduler;
  return scheduler;
}

}  // namespace korvane::app
