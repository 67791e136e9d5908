#include "archive/member_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

namespace hexquill {

namespace {

owned_text copy_bytes(const char *bytes, size_t length)
{
  owned_text copy(static_cast<char *>(alloc_or_die(length + 1)));
  memcpy(copy.get(), bytes, length);
  copy.get()[length] = '\0';
  return copy;
}

owned_text short_member_name(const ar_header &header)
{
  const char *name = header.bytes + ar_name_offset;
  for (size_t i = 1; i < ar_name_width; ++i)
    if (name[i] == '/')
      return copy_bytes(name, i);
  return copy_bytes(name, ar_name_width);
}

}  // namespace

member_name decode_member_name(diag_sink &sink, archive_file &archive, const ar_header &header)
{
  member_name result;
  if (header.bytes[ar_name_offset] != '/') {
    result.name = short_member_name(header);
    return result;
  }

  if (archive.long_names == nullptr || archive.long_names_size == 0) {
    error(sink, "Archive member uses long names, but no longname table found\n");
    return result;
  }

  // Neither number may be read past the size field.
  const char *numbers_end = header.bytes + ar_size_offset + ar_size_width;
  const char *stop;
  uint64_t index = read_decimal(header.bytes + ar_name_offset + 1, numbers_end, &stop);
  if (archive.is_thin && stop < numbers_end && *stop == ':')
    result.nested_origin = read_decimal(stop + 1, numbers_end, nullptr);

  if (index > archive.long_names_size) {
    error(sink, "Found long name index (%lld) beyond end of long name table\n", static_cast<long long>(index));
    return result;
  }

  // An index equal to the table size is allowed: a NUL follows the table.
  char *table = archive.long_names.get();
  uint64_t end = index;
  while (end < archive.long_names_size && table[end] != '\0' && table[end] != '\n')
    ++end;
  if (end > 0 && table[end - 1] == '/')
    --end;
  table[end] = '\0';

  if (result.nested_origin != 0 && end <= index) {
    error(sink, "Invalid Thin archive member name\n");
    return result;
  }
  result.name.reset(strdup_or_die(table + index));
  return result;
}

member_name read_member_name(const edit_context &context, stream_registry &registry, archive_file &archive,
                             nested_archive &nested, const ar_header &header)
{
  member_name member = decode_member_name(context.sink, archive, header);
  if (member.name == nullptr || member.nested_origin == 0)
    return member;

  owned_text path = thin_member_path(context.sink, archive.name.get(), member.name.get(), strlen(member.name.get()));
  if (path != nullptr && open_nested_archive(context, registry, nested, path.get()) == 0) {
    uint64_t size = 0;
    owned_text name =
        read_member_name_at(context.sink, nested.archive, static_cast<int64_t>(member.nested_origin), &size);
    if (name != nullptr) {
      member.nested_size = size;
      member.name = std::move(name);
      member.nested_path = std::move(path);
    }
  }
  // Otherwise the member keeps its origin and is named by the reference
  // itself; no nested path tells the walk that it cannot be reached.
  return member;
}

owned_text read_member_name_at(diag_sink &sink, archive_file &archive, int64_t offset, uint64_t *size)
{
  if (!stream_seek(*archive.stream, offset)) {
    error(sink, "%s: failed to seek to next file name\n", archive.name.get());
    return nullptr;
  }
  ar_header header;
  if (stream_read(*archive.stream, header.bytes, ar_header_size) != ar_header_size) {
    error(sink, "%s: failed to read archive header\n", archive.name.get());
    return nullptr;
  }
  if (!header.has_terminator()) {
    error(sink, "%s: did not find a valid archive header\n", archive.name.get());
    return nullptr;
  }
  // A negative size holds no bytes at all.
  *size = header.size_field();
  if ((*size >> 63) != 0)
    *size = 0;
  // Only regular archives are read this way, so no further nesting.
  return decode_member_name(sink, archive, header).name;
}

owned_text member_display_name(diag_sink &sink, const archive_file &archive, const nested_archive &nested,
                               uint64_t nested_origin, const char *member_name)
{
  const char *archive_name = archive.name.get();
  const char *nested_name = nested.archive.name != nullptr ? nested.archive.name.get() : "<corrupt>";

  int length;
  if (!archive.is_thin)
    length = snprintf(nullptr, 0, "%s(%s)", archive_name, member_name);
  else if (nested_origin == 0)
    length = snprintf(nullptr, 0, "%s[%s]", archive_name, member_name);
  else
    length = snprintf(nullptr, 0, "%s[%s(%s)]", archive_name, nested_name, member_name);

  owned_text display(length < 0 ? nullptr : static_cast<char *>(malloc(static_cast<size_t>(length) + 1)));
  if (display == nullptr) {
    error(sink, "Out of memory\n");
    return nullptr;
  }
  size_t size = static_cast<size_t>(length) + 1;
  if (!archive.is_thin)
    snprintf(display.get(), size, "%s(%s)", archive_name, member_name);
  else if (nested_origin == 0)
    snprintf(display.get(), size, "%s[%s]", archive_name, member_name);
  else
    snprintf(display.get(), size, "%s[%s(%s)]", archive_name, nested_name, member_name);
  return display;
}

owned_text thin_member_path(diag_sink &sink, const char *archive_name, const char *member_name, size_t length)
{
  const char *base = base_name(archive_name);
  size_t directory_length = static_cast<size_t>(base - archive_name);
  if (member_name[0] == '/' || directory_length == 0) {
    if (length == SIZE_MAX)
      return nullptr;
    directory_length = 0;
  } else if (length > SIZE_MAX - 1 - directory_length) {
    error(sink, "Abnormal length of thin archive member name: %lx\n", static_cast<unsigned long>(length));
    return nullptr;
  }

  owned_text path(static_cast<char *>(malloc(directory_length + length + 1)));
  if (path == nullptr) {
    error(sink, "Out of memory\n");
    return nullptr;
  }
  memcpy(path.get(), archive_name, directory_length);
  memcpy(path.get() + directory_length, member_name, length);
  path.get()[directory_length + length] = '\0';
  return path;
}

int open_nested_archive(const edit_context &context, stream_registry &registry, nested_archive &nested,
                        const char *path)
{
  if (nested.archive.name != nullptr && strcmp(nested.archive.name.get(), path) == 0)
    return 0;

  if (nested.stream.is_open() &&
      stream_close_edited(nested.stream, context.sink, nested.archive.name.get()) != 0)
    nested.close_failed = true;
  nested.archive = archive_file{};

  bool not_regular;
  nested.stream = stream_open_named(registry, path, &not_regular);
  if (!nested.stream.is_open()) {
    // Refused like a file argument; the walk then goes on as for an archive
    // that cannot be opened.
    if (not_regular)
      error(context.sink, "'%s' is not an ordinary file\n", path);
    return 1;
  }
  int64_t size;
  if (!stream_file_size(nested.stream, &size)) {
    stream_close(nested.stream);
    return 1;
  }
  // Whatever its own magic says, the referenced archive is read as a
  // regular one: its members hold their data.
  return open_archive(context.sink, nested.archive, path, nested.stream, size, false);
}

const char *base_name(const char *path)
{
  const char *slash = strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

}  // namespace hexquill
