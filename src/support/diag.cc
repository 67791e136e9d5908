#include "support/diag.h"

#include <cstdarg>
#include <cstdio>

namespace hexquill {

const char tool_name[] = "hexquill";

void error(const char *format, ...)
{
  fflush(stdout);
  fprintf(stderr, "%s: Error: ", tool_name);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

}  // namespace hexquill
