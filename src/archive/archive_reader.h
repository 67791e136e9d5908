// Opening an ar archive. Bytes 0 to 7 hold the global header ("!<arch>\n"
// or "!<thin>\n"), which the caller has read; 60-byte member headers follow.
// A regular archive's member data follows its header, padded to an even
// size; a thin archive's ordinary members have no data in the archive. The
// symbol index ("/" or "/SYM64/") comes first when present and is skipped;
// the long-name table ("//") follows it and is loaded whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/diag.h"
#include "support/file_stream.h"
#include "support/owned.h"

namespace hexquill {

constexpr size_t ar_header_size = 60;
constexpr size_t ar_name_offset = 0;
constexpr size_t ar_name_width = 16;
constexpr size_t ar_size_offset = 48;
constexpr size_t ar_size_width = 10;
constexpr size_t ar_fmag_offset = 58;

// Reads a decimal number the way ar size fields are read: blanks, one
// optional sign, digits up to the first non-digit, never past end. A minus
// sign gives the two's complement; out of range saturates. *stop (if not
// null) gets the character after the digits, or text when there are none.
uint64_t read_decimal(const char *text, const char *end, const char **stop);

// One member header, as read.
struct ar_header {
  char bytes[ar_header_size];

  // True when the header ends with the terminator "`\n".
  bool has_terminator() const { return bytes[ar_fmag_offset] == '`' && bytes[ar_fmag_offset + 1] == '\n'; }
  bool name_is(const char (&field)[ar_name_width + 1]) const
  {
    return memcmp(bytes + ar_name_offset, field, ar_name_width) == 0;
  }
  bool is_symbol_index() const { return name_is("/               ") || name_is("/SYM64/         "); }
  bool is_long_name_table() const { return name_is("//              "); }
  uint64_t size_field() const
  {
    return read_decimal(bytes + ar_size_offset, bytes + ar_size_offset + ar_size_width, nullptr);
  }
};

// Adds by to a file offset; an offset that would overflow becomes -1, which
// every seek rejects. False in that case.
bool advance_offset(int64_t *offset, uint64_t by);

// An open archive: what its members' names are decoded against.
struct archive_file {
  owned_text name;                 // copy of the archive's name
  file_stream *stream = nullptr;   // not owned
  owned_text long_names;           // long_names_size + 1 bytes, a NUL after the table
  uint64_t long_names_size = 0;
  bool is_thin = false;
  int64_t first_member_offset = 8; // the first header after the index and the table
};

// Fills archive from the stream: 0, or 1 after a message. On failure the
// archive keeps its name and whatever was loaded.
int open_archive(diag_sink &sink, archive_file &archive, const char *archive_name, file_stream &stream,
                 int64_t archive_size, bool is_thin);

}  // namespace hexquill
