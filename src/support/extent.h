// A run of bytes in a file: where it starts and how long it is. One value,
// so that an offset and a size cannot trade places in a call.
#pragma once

#include <cstdint>

namespace hexquill {

struct extent {
  uint64_t offset = 0;
  uint64_t size = 0;
};

}  // namespace hexquill
