#pragma once
// Waiting with the Qt event loop running (network replies, timers, sockets).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <functional>

namespace korvane::app::testing {

// Spins the event loop until cond() holds or timeoutMs passed; answers cond().
inline bool waitFor(const std::function<bool()>& cond, int timeoutMs = 10000) {
  return QTest::qWaitFor(cond, timeoutMs);
}

// Spins the event loop for ms milliseconds.
inline void spin(int ms) { QTest::qWait(ms); }

}  // namespace korvane::app::testing

#include <optional>

#include "core/result.h"

namespace korvane::app::testing {

// Runs an asynchronous call and waits for its continuation:
//   auto r = await<HttpResponse>([&](auto done) { client.get("/x", {}, nullptr, done); });
// A call that never answers within timeoutMs gives a PlainException.
template <class T>
Result<T> await(const std::function<void(std::function<void(Result<T>)>)>& start, int timeoutMs = 15000) {
  auto out = std::make_shared<std::optional<Result<T>>>();
  start([out](Result<T> r) { out->emplace(std::move(r)); });
  waitFor([out] { return out->has_value(); }, timeoutMs);
  if (!out->has_value()) return Result<T>(plainError(QStringLiteral("no answer within the test's time limit")));
  return std::move(**out);
}

}  // namespace korvane::app::testing
