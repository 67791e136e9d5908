// Opening an ar archive: skip the symbol index, load the long-name table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/file_stream.h"

namespace hexquill {

constexpr size_t ar_header_size = 60;
constexpr size_t ar_name_offset = 0;
constexpr size_t ar_name_width = 16;
constexpr size_t ar_size_offset = 48;
constexpr size_t ar_size_width = 10;
constexpr size_t ar_fmag_offset = 58;

struct archive_state {
  char *archive_name;          // owned copy
  file_stream *stream;         // not owned
  char *long_names;            // long_names_size + 1 bytes, NUL after the table; owned
  uint64_t long_names_size;
  uint64_t nested_origin;      // current thin member's header offset in the nested archive
  int64_t next_header_offset;
  bool is_thin;
  bool close_failed;           // closing an edited stream of this state failed
  char header[ar_header_size];
};

// Reads a decimal number the way ar size fields are read: blanks, one
// optional sign, digits up to the first non-digit, never past end. A minus
// sign gives the two's complement; out of range saturates. *stop (if not
// null) gets the character after the digits, or text when there are none.
uint64_t read_decimal(const char *text, const char *end, const char **stop);

// The member size of state->header.
uint64_t header_size_field(const archive_state *state);

// Adds by to a file offset; an offset that would overflow becomes -1, which
// every seek rejects. False in that case.
bool advance_offset(int64_t *offset, uint64_t by);

// True when the header ends with the terminator "`\n".
bool header_has_terminator(const archive_state *state);

// 0 on success, 1 after a message; on failure the state still owns what it
// allocated, for release_archive.
int open_archive(archive_state *state, const char *archive_name, file_stream *stream,
                 int64_t archive_size, bool is_thin);
bool skip_archive_index(archive_state *state);
// Frees the name and the long-name table; safe on an empty state, and twice.
void release_archive(archive_state *state);

}  // namespace hexquill
