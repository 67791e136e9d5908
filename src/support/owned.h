// Ownership of malloc'd memory. Allocation goes through the "or die"
// helpers or plain malloc where a caller reports its own failure; the
// holder frees, so no path frees by hand.
#pragma once

#include <cstdlib>
#include <memory>

namespace hexquill {

struct free_deleter {
  void operator()(void *pointer) const { free(pointer); }
};

template <typename T>
using owned = std::unique_ptr<T, free_deleter>;

using owned_text = owned<char>;

}  // namespace hexquill
