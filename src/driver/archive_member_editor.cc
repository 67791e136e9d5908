#include "driver/archive_member_editor.h"

#include "driver/edit_object.h"
#include "edit/edit_messages.h"

namespace hexquill {

namespace {

// Hands the member's outcome to the context; its step.
walk_step member_done(const edit_context &context, const char *display_name, const object_outcome &outcome)
{
  context.object_done(display_name, outcome);
  return outcome.verdict == object_verdict::failed ? walk_step::member_failed : walk_step::go_on;
}

}  // namespace

walk_step archive_member_editor::edit_in_archive(const char *display_name, file_stream &stream, uint64_t limit)
{
  object_location location{stream, stream.tell(), limit};
  return member_done(context_, display_name, edit_object(context_, display_name, location, object_role::member));
}

walk_step archive_member_editor::edit_member_file(const char *display_name, file_stream stream)
{
  object_outcome outcome = edit_object(context_, display_name, {stream, 0, std::nullopt}, object_role::member);
  if (close_after_edit(context_.sink, stream, display_name) != status::ok)
    outcome.verdict = object_verdict::failed;
  return member_done(context_, display_name, outcome);
}

}  // namespace hexquill
