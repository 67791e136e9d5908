// Editing one object wherever it lies: a file of its own, a member of an
// archive, a thin member's file, a member of a nested archive. The header
// is read and planned by the ELF layer; then the program properties and the
// stack mark, when asked for; then what changes is written here.
#pragma once

#include <cstdint>
#include <optional>

#include "edit/object_write.h"
#include "edit/edit_context.h"
#include "edit/object_outcome.h"
#include "elf/elf_header.h"
#include "support/file_stream.h"

namespace hexquill {

// When the planned header bytes are written: at once, or by the caller
// once the rest of the object is planned.
enum class header_timing : unsigned char { now, later };

// What the header step of one object came to.
struct header_outcome {
  object_verdict verdict;  // failed after a message
  header_plan plan;        // meaningful unless failed or passed over
  bool planned = false;    // the header was read and planned
  // The four fields as read, whenever the whole header was, planned or
  // not (another version, an input condition that failed).
  std::optional<header_fields> read = std::nullopt;
};

// Reads the ELF header at offset in the stream, plans the request's
// change and writes the bytes that change (none when the request only
// checks, or writes them later). limit is how many bytes the object has
// there: a header that does not fit is not read. An object that fails an
// input test is reported, or passed over when the request says so. name
// starts every message.
header_outcome plan_and_write_header(const edit_context &context, const char *name, file_stream &stream, int64_t offset,
                               uint64_t limit = UINT64_MAX, header_timing timing = header_timing::now);

// The x86 feature options reach only the objects named on the command line.
enum class object_role : unsigned char { file_argument, member };

// Edits the object (its piece is this function's own) and returns what
// became of it. The caller closes the stream and hands the outcome to the
// context.
object_outcome edit_object(const edit_context &context, const char *name, object_in_stream object,
                           object_role role);

// Closes a stream that edits went through; failed after a message when the
// close shows a write was lost ("Failed to update ELF header", as a failed
// write of the header says).
status close_after_edit(diag_sink &sink, file_stream &stream, const char *name);

}  // namespace hexquill
