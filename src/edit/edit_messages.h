// Messages that more than one step of an edit gives, each built here once.
#pragma once

#include "support/diag.h"
#include "support/file_stream.h"
#include "support/open_messages.h"
#include "support/result.h"

namespace hexquill {

// "<name>: Failed to update ELF header: <reason>", for a write of the
// header or a close that reports a failed write; errnum gives the reason.
void report_header_update_failure(diag_sink &sink, const char *name, int errnum);

// Closes a stream that edits went through; failed after a message when the
// close shows a write was lost.
status close_after_edit(diag_sink &sink, file_stream &stream, const char *name);

}  // namespace hexquill
