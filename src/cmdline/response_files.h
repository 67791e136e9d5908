// Response files: an argument "@path" stands for the arguments in path.
#pragma once

#include <vector>

#include "support/diag.h"
#include "support/result.h"

namespace hexquill {

// Arguments as one block of zero-terminated texts, one after the other.
struct argument_texts {
  std::vector<char> bytes;
  int count = 0;
};

// An argument vector as main and the option scanner take it: argc
// pointers and a null one. It starts as a view of the vector the process
// started with, which is never changed; the first replacement copies every
// text into storage of its own.
class argument_vector {
public:
  argument_vector(int argc, char **argv) : view_argc_(argc), view_(argv) {}

  int argc() const { return owns_copy() ? static_cast<int>(pointers_.size()) - 1 : view_argc_; }
  char **argv() { return owns_copy() ? pointers_.data() : view_; }
  char *const *argv() const { return owns_copy() ? pointers_.data() : view_; }
  bool owns_copy() const { return !pointers_.empty(); }

  // Element i (not 0) gives way to the given arguments, in their order.
  void replace(int i, argument_texts arguments);

private:
  int view_argc_;
  char **view_;
  // The texts, a block per source. A block's bytes stay where they are
  // when the list of blocks grows, so the pointers into them stay valid.
  std::vector<std::vector<char>> blocks_;
  std::vector<char *> pointers_;
};

// Replaces every readable @file element in place. Fails after one of the
// two fatal messages ("too many @-files encountered", "@-file refers to a
// directory"), prefixed with element 0.
status expand_response_files(argument_vector &arguments, diag_sink &sink);

// Splits text, up to its first zero byte, into arguments (whitespace,
// quotes, backslash); at least one, the last maybe empty.
argument_texts split_arguments(const char *text);

}  // namespace hexquill
