// Allocation that cannot fail: running out of memory ends the process.
#pragma once

#include <cstddef>

namespace hexquill {

void *alloc_or_die(size_t size);
// A null pointer allocates anew, like realloc.
void *realloc_or_die(void *pointer, size_t size);
char *strdup_or_die(const char *text);
[[noreturn]] void report_alloc_failure(size_t size);

}  // namespace hexquill
