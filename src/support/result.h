// How results are returned, the same way everywhere:
//  - an action (open, edit, close, expand) returns `status`: done or not;
//  - a computation returns its value as std::optional<T> when a message
//    has already said why there is none, or as expected<T, E> when the
//    caller decides what to say about the error E (an errno, say);
//  - a system call's action returns sys_result: done, or the error number
//    that stopped it, never errno;
//  - the message is reported where the error is known, once, never again
//    by the callers that pass the failure up.
// No int statuses, no -1 sentinels, no out-parameters with success flags.
#pragma once

#include <utility>

namespace hexquill {

enum class [[nodiscard]] status : unsigned char { ok, failed };

template <typename E>
struct unexpected {
  E error;
};

// A value or the error that prevented it. T and E must be default
// constructible; both are kept, so keep them small.
template <typename T, typename E>
class [[nodiscard]] expected {
public:
  expected(T value) : value_(std::move(value)), has_value_(true) {}
  expected(unexpected<E> failure) : error_(std::move(failure.error)), has_value_(false) {}

  bool has_value() const { return has_value_; }
  explicit operator bool() const { return has_value_; }
  const T &value() const & { return value_; }
  T &&value() && { return std::move(value_); }
  const T &operator*() const & { return value_; }
  const T *operator->() const { return &value_; }
  T value_or(T fallback) const { return has_value_ ? value_ : fallback; }
  const E &error() const { return error_; }

private:
  T value_{};
  E error_{};
  bool has_value_;
};

// An action that is done, or the system error number that stopped it.
class [[nodiscard]] sys_result {
public:
  sys_result() = default;
  // An error number of 0 would read as done; it is kept as a failure.
  sys_result(unexpected<int> failure) : error_(failure.error != 0 ? failure.error : -1) {}

  bool ok() const { return error_ == 0; }
  explicit operator bool() const { return error_ == 0; }
  // The error number; meaningful unless ok().
  int error() const { return error_; }

private:
  int error_ = 0;
};

}  // namespace hexquill
