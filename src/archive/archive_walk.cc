#include "archive/archive_walk.h"

#include <cstdlib>
#include <cstring>

#include "archive/archive_reader.h"
#include "archive/member_names.h"
#include "elf/elf_header.h"
#include "support/diag.h"

namespace hexquill {

namespace {

// One member whose name and display name are known: positions a stream at
// its ELF header and edits it. Frees member_name. False when the walk must
// end (a message has been printed); otherwise *result is the edit's status.
bool edit_member(const char *archive_name, archive_state *archive, archive_state *nested,
                 char *member_name, const char *nested_path, const char *display_name,
                 uint64_t member_size, int *result)
{
  if (!archive->is_thin) {
    free(member_name);
    // An offset past the end only makes the next read find nothing; one that
    // overflows becomes an offset the next seek refuses.
    advance_offset(&archive->next_header_offset, member_size);
    *result = rewrite_elf_header(display_name, archive->stream);
    return true;
  }

  if (archive->nested_origin != 0) {
    free(member_name);
    // Only the archive that this reference names may be touched; after a
    // failed open the nested state is empty or still holds another one.
    bool reachable = nested->stream != nullptr && nested->archive_name != nullptr &&
                     nested_path != nullptr && strcmp(nested->archive_name, nested_path) == 0;
    if (!reachable) {
      error("%s: failed to seek to archive member\n", display_name);
      return false;
    }
    int64_t data_offset = 0;
    if (!advance_offset(&data_offset, archive->nested_origin) ||
        !advance_offset(&data_offset, ar_header_size) || !stream_seek(nested->stream, data_offset)) {
      error("%s: failed to seek to archive member\n", nested->archive_name);
      return false;
    }
    *result = rewrite_elf_header(display_name, nested->stream);
    return true;
  }

  char *path = thin_member_path(archive_name, member_name, strlen(member_name));
  free(member_name);
  if (path == nullptr)
    return false;
  file_stream *member_stream = stream_open(path);
  if (member_stream == nullptr) {
    error("Input file '%s' is not readable\n", path);
    free(path);
    return false;
  }
  *result = rewrite_elf_header(display_name, member_stream);
  *result |= stream_close_edited(member_stream, display_name);
  free(path);
  return true;
}

int walk_members(const char *archive_name, archive_state *archive, archive_state *nested,
                 file_stream *stream, bool is_thin)
{
  int64_t archive_size;
  if (!stream_file_size(stream, &archive_size))
    return 1;
  if (open_archive(archive, archive_name, stream, archive_size, is_thin) != 0)
    return 1;
  if (!stream_seek(stream, archive->next_header_offset)) {
    error("%s: failed to seek to next archive header\n", archive_name);
    return 1;
  }

  int status = 0;
  for (;;) {
    size_t got = stream_read(stream, archive->header, ar_header_size);
    if (got == 0)
      return status;
    if (got != ar_header_size) {
      error("%s: failed to read archive header\n", archive_name);
      return 1;
    }
    if (!header_has_terminator(archive)) {
      error("%s: did not find a valid archive header\n", archive_name);
      return 1;
    }
    advance_offset(&archive->next_header_offset, ar_header_size);
    uint64_t size = header_size_field(archive);
    // A negative size would move the walk backwards, onto this very header.
    if ((size >> 63) != 0) {
      error("%s: invalid archive header size: %ld\n", archive_name, static_cast<long>(size));
      return 1;
    }
    uint64_t member_size = size + (size & 1);

    char *nested_path;
    char *member_name = read_member_name(archive, nested, &nested_path);
    if (member_name == nullptr) {
      error("%s: bad archive file name\n", archive_name);
      return 1;
    }
    char *display_name = member_display_name(archive, nested, member_name);
    if (display_name == nullptr) {
      error("%s: bad archive file name\n", archive_name);
      free(member_name);
      free(nested_path);
      return 1;
    }

    int result = 0;
    bool go_on = edit_member(archive_name, archive, nested, member_name, nested_path, display_name,
                             member_size, &result);
    free(nested_path);
    free(display_name);
    if (!go_on)
      return 1;
    status |= result;

    if (!stream_seek(stream, archive->next_header_offset)) {
      error("%s: failed to seek to next archive header\n", archive_name);
      return 1;
    }
  }
}

}  // namespace

int edit_archive(const char *archive_name, file_stream *stream, bool is_thin)
{
  archive_state archive{};
  archive_state nested{};
  archive.archive_name = nullptr;
  archive.stream = nullptr;
  archive.long_names = nullptr;
  nested.archive_name = nullptr;
  nested.stream = nullptr;
  nested.long_names = nullptr;

  int status = walk_members(archive_name, &archive, &nested, stream, is_thin);

  if (nested.stream != nullptr && stream_close_edited(nested.stream, nested.archive_name) != 0)
    status = 1;
  if (nested.close_failed)
    status = 1;
  nested.stream = nullptr;
  release_archive(&nested);
  release_archive(&archive);
  return status;
}

}  // namespace hexquill
