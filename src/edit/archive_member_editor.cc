#include "edit/archive_member_editor.h"

#include "edit/edit_object.h"

namespace hexquill {

namespace {

// Hands the member's outcome to the context; what the walk does next.
after_member member_done(const edit_context &context, const char *display_name, const object_outcome &outcome)
{
  context.object_done(display_name, outcome);
  return outcome.verdict == object_verdict::failed ? after_member::member_failed : after_member::go_on;
}

}  // namespace

after_member archive_member_editor::edit_in_archive(const char *display_name, file_stream &stream, extent object)
{
  // The walk found the offset in the file and sought to it: it fits.
  object_in_stream member{stream, object.offset, object.size, {}};
  return member_done(context_, display_name, edit_object(context_, display_name, member, object_role::member));
}

after_member archive_member_editor::edit_member_file(const char *display_name, file_stream stream)
{
  object_outcome outcome = edit_object(context_, display_name, {stream, 0, std::nullopt, {}}, object_role::member);
  if (close_after_edit(context_.sink, stream, display_name) != status::ok)
    outcome.verdict = object_verdict::failed;
  return member_done(context_, display_name, outcome);
}

void archive_member_editor::not_reached(const char *name)
{
  object_outcome outcome;
  outcome.verdict = object_verdict::failed;
  context_.object_done(name, outcome);
}

status archive_member_editor::close_edited(file_stream &stream, const char *name)
{
  return close_after_edit(context_.sink, stream, name);
}

}  // namespace hexquill
