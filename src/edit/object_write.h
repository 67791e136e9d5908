// What the edits of one object share, whichever part they plan: where the
// object lies, how planned bytes reach the file, the size that bounds the
// object, the message for a damaged table and the verdicts they settle on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "edit/edit_context.h"
#include "edit/edit_request.h"
#include "edit/object_outcome.h"
#include "elf/elf_header.h"
#include "elf/header_tables.h"
#include "support/file_stream.h"

namespace hexquill {

// Where the object lies (no size: the whole file, sized when needed) and
// the buffer it is read through.
struct object_in_stream {
  file_stream &stream;
  uint64_t base = 0;
  std::optional<uint64_t> size;
  std::span<unsigned char> piece;
};

// Writes planned bytes at offset in the stream; failed after a message
// that what could not be updated.
status write_planned(const edit_context &context, const char *name, file_stream &stream, uint64_t offset,
                     std::span<const unsigned char> bytes, const char *what);

// Writes the planned header bytes of the object at offset; failed after a
// message.
status write_elf_header(const edit_context &context, const char *name, file_stream &stream, int64_t offset,
                        const header_plan &plan);

// The size of the file behind the stream, which bounds the notes of the
// object it holds; nothing after a message.
std::optional<uint64_t> object_file_size(const edit_context &context, const char *name, file_stream &stream);

// The message for a fault met while planning the object whose header is
// given.
void report_table_fault(diag_sink &sink, const char *name, const elf_file_header &header, const table_fault &fault);

// outcome, failed.
object_outcome failed_outcome(object_outcome outcome);

// An object that the requested changes do not reach, whose header was
// already as wanted: passed over when the command changes nothing but
// features or properties, else left as it was.
object_verdict unreached_verdict(const edit_request &request, object_verdict verdict);

}  // namespace hexquill
