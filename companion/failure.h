// The one way a companion's step says it failed: what went wrong, in words that follow
// "NAME: " on a line of the program's own. Pure, for the page as much as the programs.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace brimlet::companion {

struct Failure {
  std::string why;
};

// A value, or the failure that stands in its place.
template <typename T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : value_(std::move(value)) {}
  Outcome(Failure failure) : failure_(std::move(failure)) {}

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // Empty when there is a value.
  const std::string& why() const { return failure_.why; }

 private:
  std::optional<T> value_;
  Failure failure_;
};

// A step that gives nothing but its success.
template <>
class [[nodiscard]] Outcome<void> {
 public:
  Outcome() = default;
  Outcome(Failure failure) : failed_(true), failure_(std::move(failure)) {}

  explicit operator bool() const { return !failed_; }
  const std::string& why() const { return failure_.why; }

 private:
  bool failed_ = false;
  Failure failure_;
};

using Done = Outcome<void>;

}  // namespace brimlet::companion
