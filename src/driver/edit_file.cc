#include "driver/edit_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "archive/archive_walk.h"
#include "driver/member_editor.h"
#include "driver/property_edit.h"
#include "elf/elf_header.h"
#include "elf/x86_feature.h"
#include "support/file_stream.h"
#include "support/system_error.h"

namespace hexquill {

namespace {

// An object's outcome once its feature mask was looked at.
object_outcome with_features(object_outcome outcome, const feature_edit &features, const edit_request &request)
{
  outcome.features = features.state;
  outcome.features_before = features.before;
  outcome.features_after = features.after;
  bool header_changed = outcome.verdict == object_verdict::changed;
  if (features.done != status::ok) {
    outcome.verdict = object_verdict::failed;
  } else if (features.state == feature_state::not_looked) {
    outcome.verdict = header_changed ? object_verdict::changed : object_verdict::passed_over;
  } else if (features.state == feature_state::found) {
    if (features.before != features.after)
      outcome.verdict = object_verdict::changed;
  } else if (request.enable_features != 0 && !header_changed) {
    // No property to set a bit in: a difference that a check must show,
    // and an object that an edit cannot change.
    outcome.verdict =
        request.writes == write_policy::check_only ? object_verdict::changed : object_verdict::passed_over;
  }
  return outcome;
}

}  // namespace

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
    error(context.sink, "'%s' is not an ordinary file\n", path);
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
  if (!opened && opened.error().refusal == open_refusal::not_regular) {
    // Something else took the path's place after the stat.
    error(context.sink, "'%s' is not an ordinary file\n", path);
    return status::failed;
  }
  if (!opened) {
    error(context.sink, "Input file '%s' is not readable\n", path);
    return status::failed;
  }
  file_stream stream = std::move(opened).value();

  status result;
  unsigned char magic[8];
  expected<size_t, int> got = stream.read(magic);
  bool is_thin = got && *got == sizeof magic && memcmp(magic, "!<thin>\n", 8) == 0;
  if (read_only_retry && !is_thin) {
    (void)stream.close();  // never written: nothing to lose
    error(context.sink, "Input file '%s' is not readable\n", path);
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
    context.sink.object_done(path, outcome);
    result = stream.close_edited(context.sink, path);
    return result;
  } else if (*got != sizeof magic) {
    error(context.sink, "%s: Failed to read file's magic number\n", path);
    result = status::failed;
  } else if (memcmp(magic, "!<arch>\n", 8) == 0 || memcmp(magic, "!<thin>\n", 8) == 0) {
    header_member_editor editor(context);
    archive_kind kind = is_thin ? archive_kind::thin : archive_kind::regular;
    result = edit_archive(context, registry, editor, path, stream, kind);
  } else {
    // Back to the start, where the header is; a seek to 0 cannot fail.
    (void)stream.seek(0);
    header_edit edit = rewrite_elf_header(context, path, stream);
    object_outcome outcome;
    outcome.verdict = edit.verdict;
    outcome.before = fields_of(edit.header);
    outcome.after = edit.after;
    result = edit.verdict == object_verdict::failed ? status::failed : status::ok;
    // The type as read decides, not a type that was just written.
    const edit_request &request = context.request;
    bool header_done = edit.verdict != object_verdict::failed && edit.verdict != object_verdict::passed_over;
    if ((request.enable_features | request.disable_features) != 0 && header_done) {
      if (edit.header.e_type == ET_EXEC || edit.header.e_type == ET_DYN)
        outcome = with_features(outcome, update_x86_feature_property(context, path, stream, edit.header), request);
      else
        outcome.verdict = unreached_verdict(request, outcome.verdict);
    }
    if (property_change_requested(request) && header_done) {
      expected<int64_t, int> size = stream.size();
      if (!size) {
        error(context.sink, "%s: stat () failed\n", path);
        outcome.verdict = object_verdict::failed;
      } else {
        outcome = edit_properties(context, path, stream, 0, static_cast<uint64_t>(*size), edit.header, outcome);
      }
    }
    if (outcome.verdict == object_verdict::failed)
      result = status::failed;
    if (stream.close_edited(context.sink, path) != status::ok) {
      result = status::failed;
      outcome.verdict = object_verdict::failed;
    }
    context.sink.object_done(path, outcome);
    return result;
  }

  // Closed even after a failure, and its own failure reported.
  if (stream.close_edited(context.sink, path) != status::ok)
    result = status::failed;
  return result;
}

}  // namespace hexquill
