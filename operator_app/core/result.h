#pragma once
// Result<T>: a value or a failure, handed to the continuation of an
// asynchronous call.
#include <optional>
#include <utility>

#include "core/failure.h"

namespace korvane::app {

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(ErrorPtr error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_; }
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const ErrorPtr& error() const { return error_; }

 private:
  std::optional<T> value_;
  ErrorPtr error_;
};

// For calls that answer nothing but success.
struct Done {};

}  // namespace korvane::app
