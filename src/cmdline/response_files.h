// Response files: an argument "@path" stands for the arguments in path.
#pragma once

#include "support/diag.h"

namespace hexquill {

// An argument vector. It starts as a view of the vector the process started
// with, which is never changed; the first replacement makes a copy, which
// this object owns and frees.
class argument_vector {
public:
  argument_vector(int argc, char **argv) : argc_(argc), argv_(argv) {}
  argument_vector(argument_vector &&other) noexcept;
  argument_vector &operator=(argument_vector &&other) noexcept;
  ~argument_vector();

  int argc() const { return argc_; }
  char **argv() const { return argv_; }
  bool owns_copy() const { return owned_; }

private:
  friend int expand_response_files(argument_vector &arguments, diag_sink &sink);
  friend argument_vector split_arguments(const char *text);
  argument_vector() = default;
  void release();
  void make_owned_copy();
  // Replaces element i by the elements of other, whose texts it takes.
  void splice(int i, argument_vector &other);

  int argc_ = 0;
  char **argv_ = nullptr;
  bool owned_ = false;
};

// Replaces every readable @file element in place. 0, or 1 after one of the
// two fatal messages ("too many @-files encountered", "@-file refers to a
// directory"), prefixed with element 0.
int expand_response_files(argument_vector &arguments, diag_sink &sink);

// Splits text into arguments (whitespace, quotes, backslash); at least one,
// the last maybe empty. The vector owns its texts and ends with a null
// pointer.
argument_vector split_arguments(const char *text);

}  // namespace hexquill
