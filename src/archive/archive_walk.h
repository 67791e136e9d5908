// The walk over an archive's members.
#pragma once

#include <csignal>

#include "archive/archive_reader.h"
#include "archive/member_handler.h"
#include "support/diag.h"
#include "support/file_stream.h"
#include "support/result.h"

namespace hexquill {

// Hands every member to handler; ok when every member was edited and the
// archive read to its end. The stream stays open; thin members and nested
// archives are opened through the registry. archive_name starts the
// archive's messages. A stop (stop set and non-zero; null when nothing can
// ask) ends the walk before the next member.
status walk_archive(diag_sink &sink, const volatile sig_atomic_t *stop, stream_registry &registry,
                    member_handler &handler, const char *archive_name, file_stream &stream, archive_kind kind);

}  // namespace hexquill
