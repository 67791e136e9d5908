#include "archive/archive_reader.h"

#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/diag.h"

namespace hexquill {

namespace {

constexpr char symbol_index_name[] = "/               ";
constexpr char symbol_index64_name[] = "/SYM64/         ";
constexpr char long_names_name[] = "//              ";

bool name_field_is(const archive_state *state, const char *name)
{
  return memcmp(state->header + ar_name_offset, name, ar_name_width) == 0;
}

bool is_blank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

uint64_t read_decimal(const char *text, const char *end, const char **stop)
{
  const char *p = text;
  while (p < end && is_blank(*p))
    ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  const char *digits = p;
  uint64_t value = 0;
  bool overflow = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (value > (UINT64_MAX - digit) / 10)
      overflow = true;
    else
      value = value * 10 + digit;
  }
  if (stop != nullptr)
    *stop = p == digits ? text : p;
  // Out of range saturates, sign or not, as strtoul does.
  if (overflow)
    return UINT64_MAX;
  return negative ? 0 - value : value;
}

uint64_t header_size_field(const archive_state *state)
{
  const char *field = state->header + ar_size_offset;
  return read_decimal(field, field + ar_size_width, nullptr);
}

bool header_has_terminator(const archive_state *state)
{
  return state->header[ar_fmag_offset] == '`' && state->header[ar_fmag_offset + 1] == '\n';
}

bool advance_offset(int64_t *offset, uint64_t by)
{
  if (*offset < 0 || by > static_cast<uint64_t>(INT64_MAX - *offset)) {
    *offset = -1;
    return false;
  }
  *offset += static_cast<int64_t>(by);
  return true;
}

bool skip_archive_index(archive_state *state)
{
  uint64_t size = header_size_field(state);
  if ((size >> 63) != 0) {
    error("%s: invalid archive header size: %ld\n", state->archive_name, static_cast<long>(size));
    return false;
  }
  size += size & 1;
  advance_offset(&state->next_header_offset, ar_header_size + size);

  int64_t target = stream_tell(state->stream);
  if (!advance_offset(&target, size) || !stream_seek(state->stream, target)) {
    error("%s: failed to skip archive symbol table\n", state->archive_name);
    return false;
  }

  // With nothing read the header keeps the index's name, which is not the
  // long-name table's.
  size_t got = stream_read(state->stream, state->header, ar_header_size);
  if (got != 0 && got != ar_header_size) {
    error("%s: failed to read archive header following archive index\n", state->archive_name);
    return false;
  }
  return true;
}

int open_archive(archive_state *state, const char *archive_name, file_stream *stream,
                 int64_t archive_size, bool is_thin)
{
  state->archive_name = strdup_or_die(archive_name);
  state->stream = stream;
  state->is_thin = is_thin;
  state->long_names = nullptr;
  state->long_names_size = 0;
  state->nested_origin = 0;
  state->next_header_offset = 8;

  if (!stream_seek(stream, 8)) {
    error("%s: failed to seek to first archive header\n", archive_name);
    return 1;
  }
  size_t got = stream_read(stream, state->header, ar_header_size);
  if (got == 0)
    return 0;
  if (got != ar_header_size) {
    error("%s: failed to read archive header\n", archive_name);
    return 1;
  }

  if (name_field_is(state, symbol_index_name) || name_field_is(state, symbol_index64_name)) {
    if (!skip_archive_index(state))
      return 1;
  }
  if (!name_field_is(state, long_names_name))
    return 0;

  uint64_t size = header_size_field(state);
  state->long_names_size = size;
  // Thin archives keep every name in the table, so one short name makes a
  // table of a few bytes; only an empty one is refused.
  if (size == 0) {
    error("%s: long name table is too small, (size = %ld)\n", archive_name, static_cast<long>(size));
    return 1;
  }
  if (static_cast<int64_t>(size) < 0 || static_cast<int64_t>(size) > archive_size) {
    error("%s: long name table is too big, (size = %#lx)\n", archive_name,
          static_cast<unsigned long>(size));
    return 1;
  }
  advance_offset(&state->next_header_offset, ar_header_size + size + (size & 1));

  state->long_names = static_cast<char *>(malloc(size + 1));
  if (state->long_names == nullptr) {
    error("Out of memory reading long symbol names in archive\n");
    return 1;
  }
  if (stream_read(stream, state->long_names, size) != size) {
    free(state->long_names);
    state->long_names = nullptr;
    error("%s: failed to read long symbol name string table\n", archive_name);
    return 1;
  }
  if ((size & 1) != 0) {
    char pad;
    stream_read(stream, &pad, 1);
  }
  state->long_names[size] = '\0';
  return 0;
}

void release_archive(archive_state *state)
{
  free(state->archive_name);
  free(state->long_names);
  state->archive_name = nullptr;
  state->long_names = nullptr;
}

}  // namespace hexquill
