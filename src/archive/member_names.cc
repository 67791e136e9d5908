#include "archive/member_names.h"

#include <cstring>
#include <initializer_list>


namespace hexquill {

namespace {

std::string_view short_member_name(const ar_header &header)
{
  const char *name = header.bytes + ar_name_offset;
  size_t length = 1;
  while (length < ar_name_width && name[length] != '/')
    ++length;
  // The name is what comes before a NUL, as in the archiver's own reading.
  return std::string_view(name, strnlen(name, length));
}

// The parts one after another in out, whose room is kept: no allocation
// once it has grown.
void assign_joined(std::string &out, std::initializer_list<std::string_view> parts)
{
  size_t length = 0;
  for (std::string_view part : parts)
    length += part.size();
  out.resize(length);
  char *to = out.data();
  for (std::string_view part : parts) {
    memcpy(to, part.data(), part.size());
    to += part.size();
  }
}

// The parts one after another, in a string allocated once.
std::string joined(std::initializer_list<std::string_view> parts)
{
  size_t length = 0;
  for (std::string_view part : parts)
    length += part.size();
  std::string text(length, '\0');
  char *out = text.data();
  for (std::string_view part : parts) {
    memcpy(out, part.data(), part.size());
    out += part.size();
  }
  return text;
}

}  // namespace

std::optional<member_name> decode_member_name(diag_sink &sink, const archive_file &archive, const ar_header &header)
{
  member_name result;
  if (header.bytes[ar_name_offset] != '/') {
    result.name = short_member_name(header);
    return result;
  }

  const long_name_table &table = archive.long_names;
  if (table.empty()) {
    error(sink, "Archive member uses long names, but no longname table found\n");
    return std::nullopt;
  }

  // Neither number may be read past the size field.
  const char *numbers_end = header.bytes + ar_size_offset + ar_size_width;
  const char *stop;
  uint64_t index = read_decimal(header.bytes + ar_name_offset + 1, numbers_end, &stop);
  if (archive.is_thin() && stop < numbers_end && *stop == ':')
    result.nested_origin = read_decimal(stop + 1, numbers_end, nullptr);

  // An index equal to the table size is allowed: it names an empty entry.
  if (index > table.size()) {
    error(sink, "Found long name index (%lld) beyond end of long name table\n", static_cast<long long>(index));
    return std::nullopt;
  }

  size_t begin = static_cast<size_t>(index);
  size_t end = begin;
  while (end < table.size() && table[end] != '\0' && table[end] != '\n')
    ++end;
  // The '/' may be the one before the index: the entry is then ended before
  // it begins, and the name runs on to the next NUL or the table's end.
  if (end > 0 && table[end - 1] == '/')
    --end;

  if (result.nested_origin != 0 && end <= begin) {
    error(sink, "Invalid Thin archive member name\n");
    return std::nullopt;
  }
  result.is_long = true;
  result.entry_end = end;
  if (end >= begin)
    result.name = std::string_view(table.data() + begin, end - begin);
  else
    result.name = std::string_view(table.data() + begin, strnlen(table.data() + begin, table.size() - begin));
  return result;
}

void end_long_name(archive_file &archive, const member_name &name)
{
  if (name.is_long && name.entry_end < archive.long_names.size())
    archive.long_names[name.entry_end] = '\0';
}

std::string member_in_brackets(const archive_file &archive, std::string_view nested_name, uint64_t nested_origin,
                               std::string_view name_in_archive)
{
  if (!archive.is_thin() || nested_origin == 0)
    return std::string(name_in_archive);
  return joined({nested_name, "(", name_in_archive, ")"});
}

std::string member_display_name(const archive_file &archive, std::string_view nested_name, uint64_t nested_origin,
                                std::string_view name_in_archive)
{
  return member_display_name(archive, member_in_brackets(archive, nested_name, nested_origin, name_in_archive));
}

std::string member_display_name(const archive_file &archive, std::string_view inside)
{
  return archive.is_thin() ? joined({archive.name, "[", inside, "]"}) : joined({archive.name, "(", inside, ")"});
}

void member_names_into(std::string &inside, std::string &display, const archive_file &archive,
                       std::string_view nested_name, uint64_t nested_origin, std::string_view name_in_archive)
{
  if (archive.is_thin() && nested_origin != 0)
    assign_joined(inside, {nested_name, "(", name_in_archive, ")"});
  else
    inside.assign(name_in_archive);
  bool thin = archive.is_thin();
  assign_joined(display, {archive.name, thin ? "[" : "(", inside, thin ? "]" : ")"});
}

std::optional<std::string> thin_member_path(diag_sink &sink, const std::string &archive_name,
                                            const char *stored_name, size_t length)
{
  const char *base = base_name(archive_name.c_str());
  size_t directory_length = static_cast<size_t>(base - archive_name.c_str());
  // The name is a view, not a C string: an empty one has no first byte.
  if ((length > 0 && stored_name[0] == '/') || directory_length == 0) {
    if (length == SIZE_MAX)
      return std::nullopt;
    directory_length = 0;
  } else if (length > SIZE_MAX - 1 - directory_length) {
    error(sink, "Abnormal length of thin archive member name: %lx\n", static_cast<unsigned long>(length));
    return std::nullopt;
  }
  return joined({std::string_view(archive_name.data(), directory_length), std::string_view(stored_name, length)});
}

const char *base_name(const char *path)
{
  const char *slash = strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

}  // namespace hexquill
