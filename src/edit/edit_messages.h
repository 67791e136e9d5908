// Messages that more than one step of an edit gives, each built here once.
#pragma once

#include "support/diag.h"
#include "support/file_stream.h"
#include "support/open_messages.h"
#include "support/result.h"

namespace hexquill {

// Closes a stream that edits went through; failed after a message when the
// close shows a write was lost ("Failed to update ELF header", as a failed
// write of the header says).
status close_after_edit(diag_sink &sink, file_stream &stream, const char *name);

}  // namespace hexquill
