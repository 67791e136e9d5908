// Forced into response_files.cc in the libFuzzer builds: its exit() calls
// go to hq_fuzz_exit (fuzz_support.cc), which jumps back into the target.
// <cstdlib> comes first, as it undefines a macro named exit.
#pragma once
#include <cstdlib>
extern "C" [[noreturn]] void hq_fuzz_exit(int status);
#define exit hq_fuzz_exit
