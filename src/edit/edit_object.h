// Editing one object wherever it lies: a file of its own, a member of an
// archive, a thin member's file, a member of a nested archive. Every part
// of the request is planned by the ELF layer into field changes; one
// verdict is decided from the plans; one writer writes the changes and
// records each as written.
#pragma once

#include <cstdint>
#include <optional>

#include "edit/edit_context.h"
#include "edit/object_outcome.h"
#include "edit/object_write.h"
#include "elf/elf_header.h"
#include "support/extent.h"
#include "support/file_stream.h"

namespace hexquill {

// What the header step of one object came to.
struct header_outcome {
  object_verdict verdict = object_verdict::failed;  // failed after a message
  header_plan plan;        // meaningful unless failed or passed over
  bool planned = false;    // the header was read and planned
  // The four fields as read, whenever the whole header was, planned or
  // not (another version, an input condition that failed).
  std::optional<header_fields> read = std::nullopt;
};

// Reads the ELF header at the start of object in the stream (object.size
// bytes at most: a header that does not fit is not read) and plans the
// request's change, its changes appended to record, placed in the file;
// writes nothing. An object that fails an input test is reported, or
// passed over when the request says so. name starts every message.
header_outcome read_and_plan_header(const edit_context &context, const char *name, file_stream &stream,
                                    extent object, change_list &record);

// The x86 feature options reach only the objects named on the command line.
enum class object_role : unsigned char { file_argument, member };

struct member_header_step;

// Edits the object (its piece is this function's own) and returns what
// became of it, its changes appended to the caller's record after the
// member headers' that members planned (null: none), all written by one
// write sequence. The outcome's changes view the record. The caller closes
// the stream and hands the outcome to the context.
object_outcome edit_object(const edit_context &context, const char *name, object_in_stream object,
                           object_role role, change_list &changes, member_header_step *members = nullptr);

// Closes a stream that edits went through; failed after a message when the
// close shows a write was lost ("Failed to update <what>", as a failed write
// of what was written through it says).
status close_after_edit(diag_sink &sink, file_stream &stream, const char *name, const char *what);

}  // namespace hexquill
