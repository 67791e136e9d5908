// The option scanner: short options, long options with unambiguous
// abbreviations, permutation of non-options behind the options unless the
// caller asks for POSIX order. Its state is a value the caller owns; it
// lives in the tool's namespace so that it never meets the C library's
// scanner.
#pragma once

#include "support/diag.h"

namespace hexquill {

// Whether options may follow other arguments. POSIX order, which the
// environment variable POSIXLY_CORRECT asks for (main reads it), ends the
// options at the first non-option and calls an unknown letter "illegal".
enum class argument_order { permute, posix };

struct long_option {
  const char *name;
  int arg_kind;  // 0 no argument, 1 required, 2 optional
  int *flag;
  int value;
};

struct option_scanner {
  // The caller's view, as with the C library's scanner. Setting optind to 0
  // restarts the scan.
  int optind = 1;
  int opterr = 1;
  int optopt = '?';
  char *optarg = nullptr;
  // Taken when a scan starts.
  argument_order order = argument_order::permute;

  // The scan in progress.
  bool initialized = false;
  // Next letter of the cluster in progress; null or at the terminating zero
  // when the next call has to fetch a new element.
  char *cursor = nullptr;
  // [skipped_begin, skipped_end) are non-options passed over and not yet
  // moved behind the options that follow them.
  int skipped_begin = 1;
  int skipped_end = 1;
  bool require_order = false;
};

// Messages go to sink as plain messages, prefixed with argv[0].
int getopt_long(option_scanner &scanner, diag_sink &sink, int argc, char **argv, const char *optstring,
                const long_option *longopts, int *longindex);

}  // namespace hexquill
