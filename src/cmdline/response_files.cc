// PLACEHOLDER until response files land.
#include "cmdline/response_files.h"
namespace hexquill {
void expand_response_files(int *, char ***) {}
char **split_arguments(const char *) { return nullptr; }
}
