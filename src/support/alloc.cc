#include "support/alloc.h"

#include <cstdio>
#include <cstdlib>

namespace hexquill {

void report_alloc_failure(size_t size)
{
  // Deliberately no tool name and no flush of stdout: this path must not
  // need memory or risk blocking.
  fprintf(stderr, "\nout of memory allocating %lu bytes\n", static_cast<unsigned long>(size));
  exit(1);
}

}  // namespace hexquill
