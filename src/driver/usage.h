// The usage text and the version banner.
#pragma once

#include <cstdio>

namespace hexquill {

// Writes the usage text to stream; the bug-report line is written only with
// status 0. Returns the exit status: status, or 1 when standard output could
// not be written (reported).
int print_usage(FILE *stream, int status);
int print_version(const char *name);

// Flushes and closes standard output: status, or 1 when what was written
// could not reach its reader (reported on standard error).
int finish_stdout(int status);

}  // namespace hexquill
