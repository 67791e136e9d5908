#include "archive/archive_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/system_error.h"

namespace hexquill {

namespace {

bool is_blank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Steps over the symbol index whose header was just read, then reads the
// header after it. With nothing read the header keeps the index's name,
// which is not the long-name table's.
status skip_archive_index(diag_sink &sink, archive_file &archive, file_stream &stream, ar_header &header)
{
  const char *name = archive.name.c_str();
  uint64_t size = header.size_field();
  if ((size >> 63) != 0) {
    error(sink, "%s: invalid archive header size: %lld\n", name, static_cast<long long>(size));
    return status::failed;
  }
  size += size & 1;
  std::optional<int64_t> after_index = offset_after(stream.tell(), size);
  if (!after_index || !stream.seek(*after_index)) {
    error(sink, "%s: failed to skip archive symbol table\n", name);
    return status::failed;
  }
  archive.first_member_offset = after_index;
  header_read next = read_member_header(sink, name, stream, header, " following archive index");
  return next == header_read::failed ? status::failed : status::ok;
}

constexpr char stored_index_name[] = "__.SYMDEF";

bool starts_with(const char *text, size_t size, const char *prefix)
{
  size_t length = strlen(prefix);
  return size >= length && memcmp(text, prefix, length) == 0;
}

// The first header of an archive whose names are stored in the members'
// data: the symbol index, named "__.SYMDEF" (with a suffix for its kind) in
// the name field or in the data, or its first member. Tells the archive so,
// and keeps an index's name and header.
status open_stored_names(diag_sink &sink, archive_file &archive, file_stream &stream, ar_header &header,
                         int64_t archive_size)
{
  archive.names = name_store::in_data;
  std::string name;
  std::optional<uint64_t> length = stored_name_length(header);
  if (!length) {
    const char *field = header.bytes + ar_name_offset;
    size_t end = ar_name_width;
    while (end > 0 && field[end - 1] == ' ')
      --end;
    name.assign(field, end);
  } else if (*length <= header.size_field()) {
    // What the file holds of it: the walk fails a member cut short.
    uint64_t held = static_cast<uint64_t>(archive_size) - std::min<uint64_t>(archive_size, 8 + ar_header_size);
    if (read_stored_name(sink, archive.name.c_str(), stream, std::min(*length, held), name) == status::failed)
      return status::failed;
  }
  if (!starts_with(name.data(), name.size(), stored_index_name))
    return status::ok;
  archive.index_name = name;
  archive.index_header = placed_header{header, 8};
  if (!stream.seek(8 + static_cast<int64_t>(ar_header_size))) {
    error(sink, "%s: failed to skip archive symbol table\n", archive.name.c_str());
    return status::failed;
  }
  return skip_archive_index(sink, archive, stream, header);
}

}  // namespace

std::optional<uint64_t> stored_name_length(const ar_header &header)
{
  const char *field = header.bytes + ar_name_offset;
  if (memcmp(field, "#1/", 3) != 0 || field[3] < '0' || field[3] > '9')
    return std::nullopt;
  const char *stop;
  uint64_t length = read_decimal(field + 3, field + ar_name_width, &stop);
  for (; stop < field + ar_name_width; ++stop)
    if (*stop != ' ')
      return std::nullopt;
  return length;
}

status read_stored_name(diag_sink &sink, const char *archive_name, file_stream &stream, uint64_t length,
                        std::string &name)
{
  // The caller has cut the length to what the file holds; a 32-bit host
  // cannot hold a name of 2 GiB or more.
  if (length > SIZE_MAX / 2) {
    error(sink, "Out of memory\n");
    return status::failed;
  }
  name.resize(static_cast<size_t>(length));
  expected<size_t, int> got = read_text(stream, name.data(), name.size());
  if (!got) {
    error(sink, "%s: failed to read archive member name: %s\n", archive_name, system_error_text(got.error()).c_str());
    return status::failed;
  }
  name.resize(strnlen(name.data(), *got));
  return status::ok;
}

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

bool long_name_table::allocate(size_t size, size_t room_before)
{
  clear();
  if (size > SIZE_MAX - room_after - room_before)
    return false;
  bytes_.reset(new (std::nothrow) char[room_before + size + room_after]);
  if (bytes_ == nullptr)
    return false;
  size_ = size;
  before_ = room_before;
  return true;
}

void long_name_table::clear()
{
  bytes_.reset();
  size_ = 0;
  before_ = 0;
}

std::optional<int64_t> offset_after(int64_t offset, uint64_t by)
{
  if (offset < 0 || by > static_cast<uint64_t>(INT64_MAX - offset))
    return std::nullopt;
  return offset + static_cast<int64_t>(by);
}

header_read read_member_header(diag_sink &sink, const char *name, file_stream &stream, ar_header &header,
                               const char *where)
{
  expected<size_t, int> got = read_text(stream, header.bytes, ar_header_size);
  if (!got) {
    error(sink, "%s: failed to read archive header%s: %s\n", name, where, system_error_text(got.error()).c_str());
    return header_read::failed;
  }
  if (*got == 0)
    return header_read::end;
  if (*got != ar_header_size) {
    error(sink, "%s: failed to read archive header%s\n", name, where);
    return header_read::failed;
  }
  return header_read::got;
}

status open_archive(diag_sink &sink, archive_file &archive, file_stream &stream, int64_t archive_size)
{
  const char *name = archive.name.c_str();
  archive.long_names.clear();
  archive.first_member_offset = 8;
  archive.index_header.reset();
  archive.names_header.reset();
  archive.names = name_store::table;
  archive.index_name.clear();
  archive.size = archive_size;

  if (!stream.seek(8)) {
    error(sink, "%s: failed to seek to first archive header\n", name);
    return status::failed;
  }
  ar_header header;
  header_read first = read_member_header(sink, name, stream, header);
  if (first != header_read::got)
    return first == header_read::end ? status::ok : status::failed;

  if (!archive.is_thin() && (stored_name_length(header) || starts_with(header.bytes, ar_name_width, stored_index_name)))
    return open_stored_names(sink, archive, stream, header, archive_size);
  if (header.is_symbol_index()) {
    archive.index_header = placed_header{header, 8};
    if (skip_archive_index(sink, archive, stream, header) == status::failed)
      return status::failed;
  }
  if (!header.is_long_name_table())
    return status::ok;
  // Where the walk would otherwise find its first member.
  archive.names_header = placed_header{header, archive.first_member_offset.value_or(8)};

  uint64_t size = header.size_field();
  // Thin archives keep every name in the table, so one short name makes a
  // table of a few bytes; only an empty one is refused.
  if (size == 0) {
    error(sink, "%s: long name table is too small, (size = %lld)\n", name, static_cast<long long>(size));
    return status::failed;
  }
  if (static_cast<int64_t>(size) < 0 || static_cast<int64_t>(size) > archive_size) {
    error(sink, "%s: long name table is too big, (size = %#llx)\n", name, static_cast<unsigned long long>(size));
    return status::failed;
  }
  archive.first_member_offset = offset_after(*archive.first_member_offset, ar_header_size + size + (size & 1));

  // A 32-bit host cannot hold a table of 2 GiB or more: the size is never
  // cut to fit size_t. The archive's own claim is what is asked for, so a
  // refusal ends this archive, not the run.
  if (size > SIZE_MAX / 2 || !archive.long_names.allocate(static_cast<size_t>(size), archive.display_prefix)) {
    error(sink, "Out of memory reading long symbol names in archive\n");
    return status::failed;
  }
  expected<size_t, int> table = read_text(stream, archive.long_names.data(), static_cast<size_t>(size));
  if (!table || *table != size) {
    archive.long_names.clear();
    if (!table)
      error(sink, "%s: failed to read long symbol name string table: %s\n", name,
            system_error_text(table.error()).c_str());
    else
      error(sink, "%s: failed to read long symbol name string table\n", name);
    return status::failed;
  }
  if ((size & 1) != 0) {
    // The pad byte, read rather than sought past: the window this read fills
    // holds the first member header. A file that ends before it still has
    // its whole table, so what the read gives does not matter.
    char pad;
    (void)read_text(stream, &pad, 1);
  }
  return status::ok;
}

std::optional<archive_kind> archive_kind_of(std::span<const unsigned char> magic)
{
  if (magic.size() != archive_magic_size)
    return std::nullopt;
  if (memcmp(magic.data(), "!<arch>\n", archive_magic_size) == 0)
    return archive_kind::regular;
  if (memcmp(magic.data(), "!<thin>\n", archive_magic_size) == 0)
    return archive_kind::thin;
  return std::nullopt;
}

}  // namespace hexquill
