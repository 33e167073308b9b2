#pragma once
// Every failure the application shows or passes between its parts derives
// from Failure: a display text (what a screen appends to its own prefix) and
// whether the automatic retry of a state holder may try again.
//
// Failures travel as ErrorPtr (shared, immutable) through callbacks; use
// dynamic_cast / failure_cast to ask for a particular kind.
#include <QString>

#include <exception>
#include <memory>
#include <string>

namespace korvane::app {

class Failure : public std::exception {
 public:
  ~Failure() override = default;
  // The text shown after a screen's own prefix.
  virtual QString displayText() const = 0;
  // False for failures that the same request cannot mend (an answer that
  // does not read into its record, a failure of another holder).
  virtual bool retryable() const { return true; }
  const char* what() const noexcept override;

 private:
  mutable std::string what_;
};

using ErrorPtr = std::shared_ptr<const Failure>;

template <class T>
const T* failure_cast(const ErrorPtr& e) {
  return dynamic_cast<const T*>(e.get());
}

// A failure raised by the application's own code: "Exception: " + message.
class PlainException : public Failure {
 public:
  explicit PlainException(QString message) : message_(std::move(message)) {}
  const QString& message() const { return message_; }
  QString displayText() const override { return QStringLiteral("Exception: ") + message_; }

 private:
  QString message_;
};

// An answer that could not be read into its record; not retried.
class RecordException : public PlainException {
 public:
  using PlainException::PlainException;
  bool retryable() const override { return false; }
};

// A failure of another state holder this one reads; not retried.
class DependencyException : public PlainException {
 public:
  using PlainException::PlainException;
  bool retryable() const override { return false; }
};

inline ErrorPtr plainError(const QString& message) { return std::make_shared<PlainException>(message); }

// The user text of any failure: the carried ApiException's message for a
// transport failure, an ApiException's message, else the display text.
QString apiErrorMessage(const Failure& failure);
QString apiErrorMessage(const ErrorPtr& failure);

}  // namespace korvane::app
