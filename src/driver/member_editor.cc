#include "driver/member_editor.h"

#include "elf/elf_header.h"

namespace hexquill {

namespace {

// Tells the sink what became of the member; its step.
walk_step member_done(const edit_context &context, const char *display_name, const header_edit &edit)
{
  object_outcome outcome;
  outcome.verdict = edit.verdict;
  outcome.before = fields_of(edit.header);
  outcome.after = edit.after;
  context.sink.object_done(display_name, outcome);
  return edit.verdict == object_verdict::failed ? walk_step::member_failed : walk_step::go_on;
}

}  // namespace

walk_step header_member_editor::edit_in_archive(const char *display_name, file_stream &stream, uint64_t limit)
{
  return member_done(context_, display_name, rewrite_elf_header(context_, display_name, stream, limit));
}

walk_step header_member_editor::edit_file(const char *display_name, file_stream stream)
{
  header_edit edit = rewrite_elf_header(context_, display_name, stream);
  if (stream.close_edited(context_.sink, display_name) != status::ok) {
    edit.verdict = object_verdict::failed;
  }
  return member_done(context_, display_name, edit);
}

}  // namespace hexquill
