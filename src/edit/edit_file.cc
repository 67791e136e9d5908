#include "edit/edit_file.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>

#include "archive/archive_reader.h"
#include "archive/archive_walk.h"
#include "edit/archive_member_editor.h"
#include "edit/edit_object.h"
#include "edit/field_writer.h"
#include "support/file_stream.h"
#include "support/open_messages.h"
#include "support/system_error.h"

namespace hexquill {

namespace {

// A plain file's own name: it holds its bytes itself.
object_name file_itself(const char *path)
{
  return {path, path, {}, path, {}, false};
}

// ok when path names a regular file; failed after a message.
status check_regular(diag_sink &sink, const char *path)
{
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT)
      error(sink, "'%s': No such file\n", path);
    else
      error(sink, "Could not locate '%s'.  System error message: %s\n", path, system_error_text(errno).c_str());
    return status::failed;
  }
  if ((st.st_mode & S_IFMT) != S_IFREG) {
    report_not_ordinary(sink, path);
    return status::failed;
  }
  return status::ok;
}

bool may_retry_read_only(const edit_context &context, const open_failure &failure)
{
  // --deterministic writes a thin archive's own headers.
  return failure.refusal == open_refusal::system_error &&
         (failure.error == EACCES || failure.error == EROFS || failure.error == ETXTBSY) &&
         writes_files(context.request) &&
         context.request.member_headers != member_header_policy::deterministic;
}

// The file argument's stream, and whether it was opened read-only after a
// refused open for writing; nothing after a message.
struct opened_file {
  file_stream stream;
  bool read_only_retry = false;
};

std::optional<opened_file> open_file_argument(const edit_context &context, stream_registry &registry,
                                              const char *path)
{
  expected<file_stream, open_failure> opened = file_stream::open(registry, path);
  // A thin archive is only read, so it needs no right to write: a file that
  // cannot be opened for writing is opened again for reading, and kept only
  // when it turns out to be one.
  bool read_only_retry = false;
  if (!opened && may_retry_read_only(context, opened.error())) {
    opened = file_stream::open(registry, path, file_access::read_only);
    read_only_retry = true;
  }
  if (!opened) {
    // Not ordinary: something else took the path's place after the stat.
    report_open_failure(context.sink, path, opened.error());
    return std::nullopt;
  }
  return opened_file{std::move(opened).value(), read_only_retry};
}

// A plain object as a file argument: edited, closed and counted.
status edit_plain_object(const edit_context &context, file_stream &stream, const char *path)
{
  change_list record;
  object_outcome outcome =
      edit_object(context, path, {stream, 0, std::nullopt, {}}, object_role::file_argument, record);
  if (close_after_edit(context.sink, stream, path, parts_text(parts_left(record.view())).c_str()) != status::ok)
    outcome.verdict = object_verdict::failed;
  context.object_done(file_itself(path), outcome);
  return outcome.verdict == object_verdict::failed ? status::failed : status::ok;
}

// A file that is no archive under --deterministic alone: it has no member
// headers, so nothing asked for can apply to it. Passed over under
// --ignore-unmatched, as an object of another machine would be.
status refuse_unarchived(const edit_context &context, const char *path)
{
  if (context.request.unmatched == unmatched_policy::pass_over) {
    object_outcome outcome;
    outcome.verdict = object_verdict::passed_over;
    context.object_done(file_itself(path), outcome);
    return status::ok;
  }
  error(context.sink, "%s: Not an archive: --deterministic sets only archive member headers\n", path);
  return status::failed;
}

// Reads the magic and hands the file to the archive walk or the object
// editor. The stream is left open for the caller to close, unless this
// closed it.
status edit_by_magic(const edit_context &context, stream_registry &registry, opened_file &file, const char *path)
{
  file_stream &stream = file.stream;
  unsigned char magic[archive_magic_size];
  expected<size_t, int> got = stream.read(magic);
  std::optional<archive_kind> kind;
  if (got)
    kind = archive_kind_of({magic, *got});
  if (context.turn != nullptr)
    context.turn->kind_known(!kind                          ? file_kind::single_object
                             : kind == archive_kind::thin ? file_kind::thin_archive
                                                          : file_kind::archive);
  if (file.read_only_retry && kind != archive_kind::thin) {
    (void)stream.close();  // never written: nothing to lose
    report_open_failure(context.sink, path, open_failure{open_refusal::system_error, EACCES});
    return status::failed;
  }
  if (!got) {
    error(context.sink, "%s: Failed to read file's magic number: %s\n", path, system_error_text(got.error()).c_str());
    return status::failed;
  }
  if (!context.request.policies.objects_reached && kind == std::nullopt)
    return refuse_unarchived(context, path);
  if (*got != sizeof magic && context.request.unmatched == unmatched_policy::pass_over &&
      (*got < 4 || memcmp(magic, "\x7f" "ELF", 4) != 0)) {
    // Too short for an archive, and no ELF object either.
    object_outcome outcome;
    outcome.verdict = object_verdict::passed_over;
    context.object_done(file_itself(path), outcome);
    return status::ok;
  }
  if (*got != sizeof magic) {
    error(context.sink, "%s: Failed to read file's magic number\n", path);
    return status::failed;
  }
  if (kind) {
    archive_member_editor editor(context, path);
    status walked = walk_archive(context.sink, context.stop, registry, editor, path, stream, *kind);
    // Closed even after a failure, and its own failure reported, naming
    // what was written to it.
    if (stream.is_open() && close_after_edit(context.sink, stream, path, editor.written_through(stream).c_str()) !=
                                status::ok)
      walked = status::failed;
    return walked;
  }
  return edit_plain_object(context, stream, path);
}

}  // namespace

status edit_one_file(const edit_context &context, const char *path)
{
  if (check_regular(context.sink, path) == status::failed)
    return status::failed;

  // Every stream this file argument opens (thin members, nested archives)
  // is registered here, and only here.
  stream_registry registry(context.opener,
                           writes_files(context.request) ? file_access::read_write : file_access::read_only,
                           context.turn);
  // An edit that reads the tables reads the first block of each file at once.
  if (context.request.policies.reads_tables)
    registry.read_first_blocks();
  std::optional<opened_file> file = open_file_argument(context, registry, path);
  if (!file)
    return status::failed;

  status result = edit_by_magic(context, registry, *file, path);
  // A file that was neither walked nor edited was only read.
  if (file->stream.is_open())
    (void)file->stream.close();
  return result;
}

}  // namespace hexquill
