#include "support/alloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hexquill {

void report_alloc_failure(size_t size)
{
  // Deliberately no tool name and no flush of stdout: this path must not
  // need memory or risk blocking.
  fprintf(stderr, "\nout of memory allocating %lu bytes\n", static_cast<unsigned long>(size));
  exit(1);
}

void *alloc_or_die(size_t size)
{
  if (size == 0)
    size = 1;
  void *p = malloc(size);
  if (p == nullptr)
    report_alloc_failure(size);
  return p;
}

char *strdup_or_die(const char *text)
{
  size_t size = strlen(text) + 1;
  char *copy = static_cast<char *>(alloc_or_die(size));
  memcpy(copy, text, size);
  return copy;
}

}  // namespace hexquill
