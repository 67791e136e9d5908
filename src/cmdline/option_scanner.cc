// PLACEHOLDER until the scanner lands.
#include "cmdline/option_scanner.h"
#include <cstdlib>
namespace hexquill {
int optind = 1, opterr = 1, optopt = '?';
char *optarg = nullptr;
int getopt_long(int, char **, const char *, const long_option *, int *) { abort(); }
}
