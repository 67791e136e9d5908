#include "edit/archive_member_editor.h"

#include "edit/edit_object.h"

namespace hexquill {

object_name archive_member_editor::name_of(const member_label &label) const
{
  return {archive_path_, label.display_name, label.member, label.holder, label.nested_member, label.is_member};
}

// Hands the member's outcome to the context; what the walk does next.
after_member archive_member_editor::member_done(const member_label &label, const object_outcome &outcome) const
{
  context_.object_done(name_of(label), outcome);
  return outcome.verdict == object_verdict::failed ? after_member::member_failed : after_member::go_on;
}

after_member archive_member_editor::edit_in_archive(const member_label &label, file_stream &stream, extent object)
{
  // The walk found the offset in the file and sought to it: it fits.
  object_in_stream member{stream, object.offset, object.size, {}};
  return member_done(label, edit_object(context_, label.display_name, member, object_role::member));
}

after_member archive_member_editor::edit_member_file(const member_label &label, file_stream stream)
{
  object_outcome outcome =
      edit_object(context_, label.display_name, {stream, 0, std::nullopt, {}}, object_role::member);
  if (close_after_edit(context_.sink, stream, label.display_name) != status::ok)
    outcome.verdict = object_verdict::failed;
  return member_done(label, outcome);
}

void archive_member_editor::not_reached(const member_label &label)
{
  object_outcome outcome;
  outcome.verdict = object_verdict::failed;
  context_.object_done(name_of(label), outcome);
}

status archive_member_editor::close_edited(file_stream &stream, const char *name)
{
  return close_after_edit(context_.sink, stream, name);
}

}  // namespace hexquill
