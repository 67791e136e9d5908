// What the edits of one object share, whichever part they plan: where the
// object lies, the size that bounds it and the message for a damaged table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "edit/edit_context.h"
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

// The size of the file behind the stream, which bounds the notes of the
// object it holds; nothing after a message.
std::optional<uint64_t> object_file_size(const edit_context &context, const char *name, file_stream &stream);

// The message for a fault met while planning the object whose header is
// given.
void report_table_fault(diag_sink &sink, const char *name, const elf_file_header &header, const table_fault &fault);

}  // namespace hexquill
