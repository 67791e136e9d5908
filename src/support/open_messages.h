// Messages for a file that did not open, shared by file arguments and the
// files an archive names.
#pragma once

#include "support/diag.h"
#include "support/file_stream.h"

namespace hexquill {

// "'<path>' is not an ordinary file".
void report_not_ordinary(diag_sink &sink, const char *path);

// A file that did not open: not an ordinary file, or not readable.
void report_open_failure(diag_sink &sink, const char *path, const open_failure &failure);

}  // namespace hexquill
