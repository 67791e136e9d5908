/*
 * Turns the refusal recorded in an open_failure into one error on the caller's sink; every refusal
 * but not_regular reads as "not readable".
 */
#include "support/open_messages.h"

namespace hexquill {

void report_not_ordinary(diag_sink &sink, const char *path)
{
  error(sink, "'%s' is not an ordinary file\n", path);
}

void report_open_failure(diag_sink &sink, const char *path, const open_failure &failure)
{
  if (failure.refusal == open_refusal::not_regular)
    report_not_ordinary(sink, path);
  else
    error(sink, "Input file '%s' is not readable\n", path);
}

}  // namespace hexquill
