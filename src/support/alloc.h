// Allocation that cannot fail: running out of memory ends the process.
// For C++ containers the program's operator new does the same
// (src/driver/global_allocation.cc).
#pragma once

#include <cstddef>

namespace hexquill {

void *alloc_or_die(size_t size);
char *strdup_or_die(const char *text);
// "out of memory allocating <size> bytes" on standard error, status 1.
[[noreturn]] void report_alloc_failure(size_t size);

}  // namespace hexquill
