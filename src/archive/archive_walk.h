// The walk over an archive's members.
#pragma once

#include "support/file_stream.h"

namespace hexquill {

// Edits the header of every member; 0 when every member was edited and the
// archive read to its end, else 1. The stream stays open.
int edit_archive(const char *archive_name, file_stream *stream, bool is_thin);

}  // namespace hexquill
