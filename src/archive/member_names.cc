#include "archive/member_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/diag.h"

namespace hexquill {

namespace {

char *copy_bytes(const char *bytes, size_t length)
{
  auto *copy = static_cast<char *>(alloc_or_die(length + 1));
  memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

char *short_member_name(archive_state *state)
{
  char *name = state->header + ar_name_offset;
  for (size_t i = 1; i < ar_name_width; ++i) {
    if (name[i] == '/') {
      name[i] = '\0';
      return copy_bytes(name, i);
    }
  }
  return copy_bytes(name, ar_name_width);
}

}  // namespace

char *read_member_name(archive_state *state, archive_state *nested_state, char **nested_path)
{
  state->nested_origin = 0;
  if (nested_path != nullptr)
    *nested_path = nullptr;
  if (state->header[ar_name_offset] != '/')
    return short_member_name(state);

  if (state->long_names == nullptr || state->long_names_size == 0) {
    error("Archive member uses long names, but no longname table found\n");
    return nullptr;
  }

  // Neither number may be read past the size field.
  const char *numbers_end = state->header + ar_size_offset + ar_size_width;
  const char *stop;
  uint64_t index = read_decimal(state->header + ar_name_offset + 1, numbers_end, &stop);
  if (state->is_thin && stop < numbers_end && *stop == ':')
    state->nested_origin = read_decimal(stop + 1, numbers_end, nullptr);

  if (index > state->long_names_size) {
    error("Found long name index (%ld) beyond end of long name table\n", static_cast<long>(index));
    return nullptr;
  }

  char *table = state->long_names;
  uint64_t end = index;
  while (end < state->long_names_size && table[end] != '\0' && table[end] != '\n')
    ++end;
  if (end > 0 && table[end - 1] == '/')
    --end;
  table[end] = '\0';

  if (state->is_thin && state->nested_origin != 0 && nested_state != nullptr) {
    if (end <= index) {
      error("Invalid Thin archive member name\n");
      return nullptr;
    }
    char *path = thin_member_path(state->archive_name, table + index, end - index);
    if (path != nullptr && open_nested_archive(nested_state, path) == 0) {
      char *name = read_member_name_at(nested_state, static_cast<int64_t>(state->nested_origin));
      if (name != nullptr) {
        if (nested_path != nullptr)
          *nested_path = path;
        else
          free(path);
        return name;
      }
    }
    // The member keeps its origin and is named by the reference itself;
    // no nested path tells the walk that the member cannot be reached.
    free(path);
  }
  return strdup_or_die(table + index);
}

char *read_member_name_at(archive_state *state, int64_t offset)
{
  if (!stream_seek(state->stream, offset)) {
    error("%s: failed to seek to next file name\n", state->archive_name);
    return nullptr;
  }
  if (stream_read(state->stream, state->header, ar_header_size) != ar_header_size) {
    error("%s: failed to read archive header\n", state->archive_name);
    return nullptr;
  }
  if (!header_has_terminator(state)) {
    error("%s: did not find a valid archive header\n", state->archive_name);
    return nullptr;
  }
  // Only regular archives are read this way, so no further nesting.
  return read_member_name(state, nullptr, nullptr);
}

char *member_display_name(const archive_state *state, const archive_state *nested_state,
                          const char *member_name)
{
  const char *archive_name = state->archive_name;
  const char *nested_name = "<corrupt>";
  if (nested_state != nullptr && nested_state->archive_name != nullptr)
    nested_name = nested_state->archive_name;

  int length;
  if (!state->is_thin)
    length = snprintf(nullptr, 0, "%s(%s)", archive_name, member_name);
  else if (state->nested_origin == 0)
    length = snprintf(nullptr, 0, "%s[%s]", archive_name, member_name);
  else
    length = snprintf(nullptr, 0, "%s[%s(%s)]", archive_name, nested_name, member_name);

  char *display = length < 0 ? nullptr : static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
  if (display == nullptr) {
    error("Out of memory\n");
    return nullptr;
  }
  size_t size = static_cast<size_t>(length) + 1;
  if (!state->is_thin)
    snprintf(display, size, "%s(%s)", archive_name, member_name);
  else if (state->nested_origin == 0)
    snprintf(display, size, "%s[%s]", archive_name, member_name);
  else
    snprintf(display, size, "%s[%s(%s)]", archive_name, nested_name, member_name);
  return display;
}

char *thin_member_path(const char *archive_name, const char *member_name, size_t length)
{
  const char *base = base_name(archive_name);
  size_t directory_length = static_cast<size_t>(base - archive_name);
  if (member_name[0] == '/' || directory_length == 0) {
    if (length == SIZE_MAX)
      return nullptr;
    directory_length = 0;
  } else if (length > SIZE_MAX - 1 - directory_length) {
    error("Abnormal length of thin archive member name: %lx\n", static_cast<unsigned long>(length));
    return nullptr;
  }

  auto *path = static_cast<char *>(malloc(directory_length + length + 1));
  if (path == nullptr) {
    error("Out of memory\n");
    return nullptr;
  }
  memcpy(path, archive_name, directory_length);
  memcpy(path + directory_length, member_name, length);
  path[directory_length + length] = '\0';
  return path;
}

int open_nested_archive(archive_state *nested_state, const char *path)
{
  if (nested_state->archive_name != nullptr && strcmp(nested_state->archive_name, path) == 0)
    return 0;

  if (nested_state->stream != nullptr &&
      stream_close_edited(nested_state->stream, nested_state->archive_name) != 0)
    nested_state->close_failed = true;
  nested_state->stream = nullptr;
  release_archive(nested_state);

  file_stream *stream = stream_open(path);
  if (stream == nullptr)
    return 1;
  int64_t size;
  if (!stream_file_size(stream, &size)) {
    stream_close(stream);
    return 1;
  }
  // Whatever its own magic says, the referenced archive is read as a
  // regular one: its members hold their data.
  return open_archive(nested_state, path, stream, size, false);
}

const char *base_name(const char *path)
{
  const char *slash = strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

}  // namespace hexquill
