// The walk over an archive's members.
#pragma once

#include "support/edit_context.h"
#include "support/file_stream.h"

namespace hexquill {

// Edits the header of every member; 0 when every member was edited and the
// archive read to its end, else 1. The stream stays open; thin members and
// nested archives are opened through the registry.
int edit_archive(const edit_context &context, stream_registry &registry, const char *archive_name,
                 file_stream &stream, bool is_thin);

}  // namespace hexquill
