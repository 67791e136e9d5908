// The option scanner: short options, long options with unambiguous
// abbreviations, permutation of non-options behind the options unless
// POSIXLY_CORRECT is set. Kept in the tool's namespace so that it never
// collides with the C library's scanner of the same names.
#pragma once

namespace hexquill {

struct long_option {
  const char *name;
  int arg_kind;  // 0 no argument, 1 required, 2 optional
  int *flag;
  int value;
};

extern int optind;
extern int opterr;
extern int optopt;
extern char *optarg;

int getopt_long(int argc, char **argv, const char *optstring, const long_option *longopts,
                int *longindex);

}  // namespace hexquill
