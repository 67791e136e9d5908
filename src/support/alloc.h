// Running out of memory ends the process: the program's operator new
// (src/driver/global_allocation.cc) reports a refused request here.
#pragma once

#include <cstddef>

namespace hexquill {

// "out of memory allocating <size> bytes" on standard error, status 1.
[[noreturn]] void report_alloc_failure(size_t size);

}  // namespace hexquill
