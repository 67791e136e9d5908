#include "archive/member_names.h"

#include <algorithm>
#include <cstring>
#include <functional>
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
  if (archive.names == name_store::in_data) {
    if (std::optional<uint64_t> length = stored_name_length(header)) {
      result.is_stored = true;
      result.stored_length = *length;
      return result;
    }
    // A short name fills the field, padded with spaces.
    const char *field = header.bytes + ar_name_offset;
    size_t end = ar_name_width;
    while (end > 0 && field[end - 1] == ' ')
      --end;
    result.name = std::string_view(field, strnlen(field, end));
    return result;
  }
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

status read_name_in_data(diag_sink &sink, const archive_file &archive, file_stream &stream, int64_t data_offset,
                         uint64_t data_size, std::string &buffer, member_name &name)
{
  if (name.stored_length > data_size) {
    error(sink, "%s: archive member name is longer than the member\n", archive.name.c_str());
    return status::failed;
  }
  uint64_t held = data_offset < archive.size ? static_cast<uint64_t>(archive.size - data_offset) : 0;
  if (read_stored_name(sink, archive.name.c_str(), stream, std::min(name.stored_length, held), buffer) ==
      status::failed)
    return status::failed;
  name.name = buffer;
  return status::ok;
}

void end_long_name(archive_file &archive, const member_name &name)
{
  if (name.is_long && name.entry_end < archive.long_names.size())
    archive.long_names[name.entry_end] = '\0';
}

std::string member_display_name(const archive_file &archive, std::string_view nested_name, uint64_t nested_origin,
                                std::string_view name_in_archive)
{
  std::string out;
  build_display_name(out, archive, nested_name, nested_origin, name_in_archive);
  return out;
}

std::string_view build_display_name(std::string &out, const archive_file &archive, std::string_view nested_name,
                                    uint64_t nested_origin, std::string_view name_in_archive)
{
  bool nested = archive.is_thin() && nested_origin != 0;
  std::string_view parts[] = {archive.name, archive.is_thin() ? "[" : "(", nested ? nested_name : std::string_view(),
                              nested ? "(" : "", name_in_archive, nested ? ")" : "", archive.is_thin() ? "]" : ")"};
  size_t length = 0;
  for (std::string_view part : parts)
    length += part.size();
  // The exact size at once: growing would hold two copies of a long name.
  // Room kept from the member before is used again as it is.
  if (out.capacity() < length) {
    out.clear();
    out.reserve(length);
  }
  out.resize(length);
  char *to = out.data();
  for (std::string_view part : parts) {
    if (!part.empty())
      memcpy(to, part.data(), part.size());
    to += part.size();
  }
  return std::string_view(out).substr(archive.name.size() + 1, length - archive.name.size() - 2);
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

std::string display_before(const archive_file &archive, std::string_view nested_name, uint64_t nested_origin)
{
  if (!archive.is_thin())
    return joined({archive.name, "("});
  return nested_origin == 0 ? joined({archive.name, "["}) : joined({archive.name, "[", nested_name, "("});
}

std::string_view display_after(const archive_file &archive, uint64_t nested_origin)
{
  if (!archive.is_thin())
    return ")";
  return nested_origin == 0 ? "]" : ")]";
}

display_in_table::display_in_table(long_name_table &table, std::string_view before, std::string_view name,
                                   std::string_view after)
{
  // The name may view any storage: the total order of std::less compares
  // pointers into different objects too.
  std::less<const char *> before_in_memory;
  if (name.size() < in_place_length || table.empty() || before_in_memory(name.data(), table.begin()) ||
      before_in_memory(table.end(), name.data() + name.size()))
    return;
  // The name lies in the table, so the pointers below stay in its allocation.
  char *name_start = table.data() + (name.data() - table.begin());
  char *name_end = name_start + name.size();
  if (static_cast<size_t>(name_start - table.room_begin()) < before.size() ||
      static_cast<size_t>(table.room_end() - name_end) < after.size() + 1 || after.size() + 1 > sizeof saved_after_)
    return;
  start_ = name_start - before.size();
  saved_before_.assign(start_, before.size());
  memcpy(start_, before.data(), before.size());
  after_ = name_end;
  after_length_ = after.size() + 1;
  memcpy(saved_after_, after_, after_length_);
  memcpy(after_, after.data(), after.size());
  after_[after.size()] = '\0';
  length_ = before.size() + name.size() + after.size();
}

display_in_table::~display_in_table()
{
  if (!active())
    return;
  memcpy(start_, saved_before_.data(), saved_before_.size());
  memcpy(after_, saved_after_, after_length_);
}

const char *base_name(const char *path)
{
  const char *slash = strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

}  // namespace hexquill
