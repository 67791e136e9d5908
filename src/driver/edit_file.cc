#include "driver/edit_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "archive/archive_walk.h"
#include "driver/archive_member_editor.h"
#include "driver/edit_object.h"
#include "edit/edit_messages.h"
#include "support/file_stream.h"
#include "support/system_error.h"

namespace hexquill {

status edit_one_file(const edit_context &context, const char *path)
{
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT)
      error(context.sink, "'%s': No such file\n", path);
    else
      error(context.sink, "Could not locate '%s'.  System error message: %s\n", path,
            system_error_text(errno).c_str());
    return status::failed;
  }
  if ((st.st_mode & S_IFMT) != S_IFREG) {
    report_not_ordinary(context.sink, path);
    return status::failed;
  }

  // Every stream this file argument opens (thin members, nested archives)
  // is registered here, and only here.
  stream_registry registry(context.opener, context.request.writes == write_policy::check_only
                                               ? file_access::read_only
                                               : file_access::read_write);
  expected<file_stream, open_failure> opened = file_stream::open(registry, path);
  // A thin archive is only read, so it needs no right to write: a file that
  // cannot be opened for writing is opened again for reading, and kept only
  // when it turns out to be one.
  bool read_only_retry = false;
  if (!opened && opened.error().refusal == open_refusal::system_error &&
      (opened.error().error == EACCES || opened.error().error == EROFS || opened.error().error == ETXTBSY) &&
      context.request.writes != write_policy::check_only) {
    opened = file_stream::open(registry, path, file_access::read_only);
    read_only_retry = true;
  }
  if (!opened) {
    // Not ordinary: something else took the path's place after the stat.
    report_open_failure(context.sink, path, opened.error());
    return status::failed;
  }
  file_stream stream = std::move(opened).value();

  status result;
  unsigned char magic[8];
  expected<size_t, int> got = stream.read(magic);
  bool is_thin = got && *got == sizeof magic && memcmp(magic, "!<thin>\n", 8) == 0;
  if (read_only_retry && !is_thin) {
    (void)stream.close();  // never written: nothing to lose
    report_open_failure(context.sink, path, open_failure{open_refusal::system_error, EACCES});
    return status::failed;
  }
  if (!got) {
    error(context.sink, "%s: Failed to read file's magic number: %s\n", path, system_error_text(got.error()).c_str());
    result = status::failed;
  } else if (*got != sizeof magic && context.request.unmatched == unmatched_policy::pass_over &&
             (*got < 4 || memcmp(magic, "\x7f" "ELF", 4) != 0)) {
    // Too short for an archive, and no ELF object either.
    object_outcome outcome;
    outcome.verdict = object_verdict::passed_over;
    context.object_done(path, outcome);
    return close_after_edit(context.sink, stream, path);
  } else if (*got != sizeof magic) {
    error(context.sink, "%s: Failed to read file's magic number\n", path);
    result = status::failed;
  } else if (memcmp(magic, "!<arch>\n", 8) == 0 || memcmp(magic, "!<thin>\n", 8) == 0) {
    archive_member_editor editor(context);
    archive_kind kind = is_thin ? archive_kind::thin : archive_kind::regular;
    result = edit_archive(context, registry, editor, path, stream, kind);
  } else {
    object_outcome outcome = edit_object(context, path, {stream, 0, std::nullopt}, object_role::file_argument);
    if (close_after_edit(context.sink, stream, path) != status::ok)
      outcome.verdict = object_verdict::failed;
    context.object_done(path, outcome);
    return outcome.verdict == object_verdict::failed ? status::failed : status::ok;
  }

  // Closed even after a failure, and its own failure reported.
  if (close_after_edit(context.sink, stream, path) != status::ok)
    result = status::failed;
  return result;
}

}  // namespace hexquill
