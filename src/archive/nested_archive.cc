#include "archive/nested_archive.h"

#include "archive/member_names.h"
#include "support/open_messages.h"
#include "support/system_error.h"

namespace hexquill {

namespace {

// True when the file stream reads starts with the regular archive's magic;
// false after a message naming the reference otherwise.
bool is_regular_archive(diag_sink &sink, file_stream &stream, const char *reference_name)
{
  unsigned char magic[archive_magic_size];
  expected<size_t, int> got = stream.read(magic);
  if (!got) {
    error(sink, "%s: failed to read nested archive's magic number: %s\n", reference_name,
          system_error_text(got.error()).c_str());
    return false;
  }
  std::optional<archive_kind> kind = archive_kind_of({magic, *got});
  if (kind == archive_kind::regular)
    return true;
  if (kind == archive_kind::thin)
    error(sink, "%s: nested archive is a thin archive, not a regular one\n", reference_name);
  else
    error(sink, "%s: nested archive is not a regular archive\n", reference_name);
  return false;
}

}  // namespace

status nested_archive::switch_to(diag_sink &sink, member_handler &handler, stream_registry &registry,
                                 const std::string &path, const char *reference_name, size_t display_prefix)
{
  open_reported_ = false;
  if (holds(path))
    return status::ok;
  status closed = close(handler);

  expected<file_stream, open_failure> opened = file_stream::open_named(registry, path.c_str());
  if (!opened) {
    // Refused like a file argument; the walk then goes on as for an archive
    // that cannot be opened.
    if (opened.error().refusal == open_refusal::not_regular) {
      report_not_ordinary(sink, path.c_str());
    } else {
      error(sink, "%s: failed to open nested archive: %s\n", reference_name,
            system_error_text(opened.error().error).c_str());
      open_reported_ = true;
    }
    return closed;
  }
  stream_ = std::move(opened).value();
  expected<int64_t, int> size = stream_.size();
  if (!size) {
    (void)stream_.close();  // never written: nothing to lose
    error(sink, "%s: failed to open nested archive: %s\n", reference_name,
          system_error_text(size.error()).c_str());
    open_reported_ = true;
    return closed;
  }
  // Only a regular archive holds its members' data: anything else at the
  // origin would be bytes of some other file, edited as if they were a
  // member. Such a reference fails like a file that cannot be opened.
  if (!is_regular_archive(sink, stream_, reference_name)) {
    (void)stream_.close();  // never written: nothing to lose
    open_reported_ = true;
    return closed;
  }
  archive_.name = path;
  archive_.kind = archive_kind::regular;
  archive_.display_prefix = display_prefix;
  loaded_ = open_archive(sink, archive_, stream_, *size) == status::ok;
  return closed;
}

std::optional<nested_member> nested_archive::member_at(diag_sink &sink, uint64_t origin)
{
  const char *name = archive_.name.c_str();
  // An origin past INT64_MAX is a negative offset, which the seek refuses.
  if (!stream_.seek(static_cast<int64_t>(origin))) {
    error(sink, "%s: failed to seek to next file name\n", name);
    return std::nullopt;
  }
  ar_header &header = header_;
  // No header left is a header cut short here.
  header_read got = read_member_header(sink, name, stream_, header);
  if (got == header_read::end)
    error(sink, "%s: failed to read archive header\n", name);
  if (got != header_read::got)
    return std::nullopt;
  if (!header.has_terminator()) {
    error(sink, "%s: did not find a valid archive header\n", name);
    return std::nullopt;
  }
  nested_member member;
  // A whole header was read there: this is still an offset in the file.
  member.data.offset = origin + ar_header_size;
  member.data.size = header.size_field();
  if ((member.data.size >> 63) != 0)
    member.data.size = 0;
  // A regular archive has no references, so no further nesting.
  std::optional<member_name> decoded = decode_member_name(sink, archive_, header);
  if (decoded && decoded->is_stored &&
      read_name_in_data(sink, archive_, stream_, static_cast<int64_t>(member.data.offset), member.data.size,
                        stored_name_, *decoded) != status::ok)
    decoded.reset();
  if (!decoded)
    return std::nullopt;
  member.data.offset += decoded->stored_length;
  member.data.size -= decoded->stored_length;
  end_long_name(archive_, *decoded);
  member.name = decoded->name;
  return member;
}

status nested_archive::close(member_handler &handler)
{
  // The nested archive was edited through its own stream; a close that
  // fails may be the first sign of a failed write.
  status closed = status::ok;
  if (stream_.is_open() && handler.close_edited(stream_, archive_.name.c_str()) != status::ok)
    closed = status::failed;
  archive_.name.clear();
  archive_.long_names.clear();
  loaded_ = false;
  return closed;
}

}  // namespace hexquill
