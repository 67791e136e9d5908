#include "archive/archive_reader.h"

#include <cstdlib>

#include "support/alloc.h"

namespace hexquill {

namespace {

bool is_blank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Steps over the symbol index whose header was just read, then reads the
// header after it. With nothing read the header keeps the index's name,
// which is not the long-name table's.
bool skip_archive_index(diag_sink &sink, archive_file &archive, ar_header &header)
{
  uint64_t size = header.size_field();
  if ((size >> 63) != 0) {
    error(sink, "%s: invalid archive header size: %lld\n", archive.name.get(), static_cast<long long>(size));
    return false;
  }
  size += size & 1;
  advance_offset(&archive.first_member_offset, ar_header_size + size);

  int64_t target = stream_tell(*archive.stream);
  if (!advance_offset(&target, size) || !stream_seek(*archive.stream, target)) {
    error(sink, "%s: failed to skip archive symbol table\n", archive.name.get());
    return false;
  }
  size_t got = stream_read(*archive.stream, header.bytes, ar_header_size);
  if (got != 0 && got != ar_header_size) {
    error(sink, "%s: failed to read archive header following archive index\n", archive.name.get());
    return false;
  }
  return true;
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

bool advance_offset(int64_t *offset, uint64_t by)
{
  if (*offset < 0 || by > static_cast<uint64_t>(INT64_MAX - *offset)) {
    *offset = -1;
    return false;
  }
  *offset += static_cast<int64_t>(by);
  return true;
}

int open_archive(diag_sink &sink, archive_file &archive, const char *archive_name, file_stream &stream,
                 int64_t archive_size, bool is_thin)
{
  archive = archive_file{};
  archive.name.reset(strdup_or_die(archive_name));
  archive.stream = &stream;
  archive.is_thin = is_thin;

  if (!stream_seek(stream, 8)) {
    error(sink, "%s: failed to seek to first archive header\n", archive_name);
    return 1;
  }
  ar_header header;
  size_t got = stream_read(stream, header.bytes, ar_header_size);
  if (got == 0)
    return 0;
  if (got != ar_header_size) {
    error(sink, "%s: failed to read archive header\n", archive_name);
    return 1;
  }

  if (header.is_symbol_index() && !skip_archive_index(sink, archive, header))
    return 1;
  if (!header.is_long_name_table())
    return 0;

  uint64_t size = header.size_field();
  archive.long_names_size = size;
  // Thin archives keep every name in the table, so one short name makes a
  // table of a few bytes; only an empty one is refused.
  if (size == 0) {
    error(sink, "%s: long name table is too small, (size = %lld)\n", archive_name, static_cast<long long>(size));
    return 1;
  }
  if (static_cast<int64_t>(size) < 0 || static_cast<int64_t>(size) > archive_size) {
    error(sink, "%s: long name table is too big, (size = %#llx)\n", archive_name,
          static_cast<unsigned long long>(size));
    return 1;
  }
  advance_offset(&archive.first_member_offset, ar_header_size + size + (size & 1));

  // A 32-bit host cannot hold a table of 4 GiB or more: the size is never
  // cut to fit size_t.
  if (size >= SIZE_MAX) {
    error(sink, "Out of memory reading long symbol names in archive\n");
    return 1;
  }
  archive.long_names.reset(static_cast<char *>(malloc(static_cast<size_t>(size) + 1)));
  if (archive.long_names == nullptr) {
    error(sink, "Out of memory reading long symbol names in archive\n");
    return 1;
  }
  if (stream_read(stream, archive.long_names.get(), static_cast<size_t>(size)) != size) {
    archive.long_names.reset();
    error(sink, "%s: failed to read long symbol name string table\n", archive_name);
    return 1;
  }
  if ((size & 1) != 0) {
    char pad;
    stream_read(stream, &pad, 1);
  }
  archive.long_names.get()[size] = '\0';
  return 0;
}

}  // namespace hexquill
