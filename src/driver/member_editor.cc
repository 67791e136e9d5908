/*
 * Edits one archive member and reports it, either in place inside the archive or as a file of its
 * own. Both entry points rewrite the ELF header first, let member_outcome apply any property edit
 * on top, and end in member_done, which tells the sink and picks the walk's next step.
 */
#include "driver/member_editor.h"

#include "driver/property_edit.h"
#include "elf/elf_header.h"

namespace hexquill {

namespace {

// The member's outcome once its header is done: the x86 feature options
// do not reach members; --mark and --unmark do, bounded by the member's
// size.
object_outcome member_outcome(const edit_context &context, const char *display_name, file_stream &stream,
                              uint64_t base, uint64_t size, const header_edit &edit)
{
  object_outcome outcome;
  outcome.verdict = edit.verdict;
  outcome.before = fields_of(edit.header);
  outcome.after = edit.after;
  const edit_request &request = context.request;
  // A header that failed or was passed over stops here, so no property edit touches that member.
  if (edit.verdict == object_verdict::failed || edit.verdict == object_verdict::passed_over)
    return outcome;
  // With a feature option and no header change requested, a member left unchanged becomes passed
  // over; one whose header changed keeps its verdict.
  if ((request.enable_features | request.disable_features) != 0)
    outcome.verdict = unreached_verdict(request, outcome.verdict);
  if (property_change_requested(request))
    outcome = edit_properties(context, display_name, stream, base, size, edit.header, outcome);
  return outcome;
}

// Tells the sink what became of the member; its step.
walk_step member_done(const edit_context &context, const char *display_name, const object_outcome &outcome)
{
  context.sink.object_done(display_name, outcome);
  return outcome.verdict == object_verdict::failed ? walk_step::member_failed : walk_step::go_on;
}

}  // namespace

walk_step header_member_editor::edit_in_archive(const char *display_name, file_stream &stream, uint64_t limit)
{
  // Taken before the rewrite, which is given the stream and may move its position; the property
  // edit needs the member's start.
  uint64_t base = static_cast<uint64_t>(stream.tell());
  header_edit edit = rewrite_elf_header(context_, display_name, stream, limit);
  return member_done(context_, display_name, member_outcome(context_, display_name, stream, base, limit, edit));
}

walk_step header_member_editor::edit_file(const char *display_name, file_stream stream)
{
  header_edit edit = rewrite_elf_header(context_, display_name, stream);
  // The member file's own size bounds its notes.
  uint64_t size = 0;
  // The size is asked for only when properties are to be edited; otherwise it stays 0, and
  // member_outcome does not use it.
  if (edit.verdict != object_verdict::failed && property_change_requested(context_.request)) {
    expected<int64_t, int> file_size = stream.size();
    if (!file_size) {
      error(context_.sink, "%s: stat () failed\n", display_name);
      // This makes member_outcome return early, but the stream is still closed below.
      edit.verdict = object_verdict::failed;
    } else {
      size = static_cast<uint64_t>(*file_size);
    }
  }
  object_outcome outcome = member_outcome(context_, display_name, stream, 0, size, edit);
  // Closing comes before the report because a failed close must still turn the verdict to failed.
  if (stream.close_edited(context_.sink, display_name) != status::ok)
    outcome.verdict = object_verdict::failed;
  return member_done(context_, display_name, outcome);
}

}  // namespace hexquill
