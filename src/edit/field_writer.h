// The one writer of an object's planned changes. It writes them in the
// order given, each the moment the one before succeeded, and marks each
// change written once its write did; the record it leaves is the outcome.
// Changes that lie in one planned image (a whole ELF header, an archive
// member header) go out in one write, from the first byte that differs to
// the last, the bytes between as the image has them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "edit/edit_context.h"
#include "support/extent.h"
#include "support/field_change.h"
#include "support/file_stream.h"
#include "support/result.h"

namespace hexquill {

// Bytes as planned, at place in the file behind stream (null: the stream
// write_changes is given), and the changes that lie in them: those from
// first, count of them. Adjacent images in one stream (a member header and
// the ELF header after it) are given as one, and go out in one write.
// Always built whole: no defaults, so a table of them costs nothing
// until filled.
struct planned_image {
  extent place;
  std::span<const unsigned char> bytes;  // place.size of them
  file_stream *stream;
  size_t first;
  size_t count;
};

// Writes every change not yet written that has a place, in order, each
// through its image's stream or else through stream; failed after the
// message for the first write that failed ("Failed to update <what>:
// <reason>"), the changes after it left unwritten. name starts the
// message.
status write_changes(const edit_context &context, const char *name, file_stream &stream,
                     std::span<field_change> changes, std::span<const planned_image> images = {});

// What a change's write updates, as the messages name it: "ELF header",
// "archive member header", "x86 feature property", "stack mark".
std::string part_written(field_id field);

// The parts of a file that changes lie in, one bit each, in field order:
// the ELF header, each program property, the stack mark, a member header.
using part_set = uint32_t;
inline part_set part_bit(field_id field)
{
  switch (field.part) {
  case field_part::elf_header: return part_set{1};
  case field_part::program_property: return part_set{2} << field.index;
  case field_part::stack_mark: return part_set{1} << 9;
  case field_part::member_header: return part_set{1} << 10;
  case field_part::hardening: return 0;  // a reading: never written
  }
  return 0;
}
// The parts of the changes the file holds anything of.
part_set parts_left(std::span<const field_change> changes);
// Those parts as a failed write names them: "ELF header", "archive member
// header and ELF header".
std::string parts_text(part_set parts);

}  // namespace hexquill
