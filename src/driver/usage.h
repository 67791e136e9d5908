// The usage text and the version banner.
#pragma once

#include <cstdio>

namespace hexquill {

// Writes the usage text to stream and exits with status; the bug-report
// line is written only with status 0.
[[noreturn]] void print_usage(FILE *stream, int status);
[[noreturn]] void print_version(const char *name);

}  // namespace hexquill
