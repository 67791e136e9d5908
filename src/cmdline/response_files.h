// Response files: an argument "@path" stands for the arguments in path.
#pragma once

namespace hexquill {

// Replaces every readable @file element in place. The vector the process
// started with is never changed: a copy is made on the first replacement.
void expand_response_files(int *argcp, char ***argvp);

// Splits text into arguments (whitespace, quotes, backslash). The array and
// every text are newly allocated and end with a null pointer.
char **split_arguments(const char *text);

}  // namespace hexquill
