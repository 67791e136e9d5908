// How results are returned, the same way everywhere:
//  - an action (open, edit, close, expand) returns `status`: done or not;
//  - a computation returns its value as std::optional<T> when a message
//    has already said why there is none, or as expected<T, E> when the
//    caller decides what to say about the error E (an errno, say);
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

}  // namespace hexquill
