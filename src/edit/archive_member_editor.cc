#include "edit/archive_member_editor.h"

#include <utility>

#include "edit/edit_object.h"
#include "edit/member_header_edit.h"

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

// The member's headers under --deterministic, into record; failed when one
// failed, after its message. A header that fails leaves the other to go.
status archive_member_editor::edit_headers(const member_label &label, const member_headers &headers,
                                           object_outcome &record) const
{
  if (context_.request.member_headers != member_header_policy::deterministic)
    return status::ok;
  status result = edit_member_header(context_, label.display_name, headers.own, record);
  if (headers.nested && edit_member_header(context_, label.display_name, *headers.nested, record) != status::ok)
    result = status::failed;
  return result;
}

after_member archive_member_editor::edit_in_archive(const member_label &label, file_stream &stream, extent object,
                                                    const member_headers &headers)
{
  // Without member headers to set, the walk has sought to the object.
  if (context_.request.member_headers != member_header_policy::deterministic) {
    object_in_stream member{stream, object.offset, object.size, {}};
    return member_done(label, edit_object(context_, label.display_name, member, object_role::member));
  }
  object_outcome record;
  status edited = edit_headers(label, headers, record);
  object_outcome outcome = header_only_outcome(object.offset);
  if (objects_reached(context_.request)) {
    // The walk found the offset in the file; a header written since moved
    // the stream, so it seeks again.
    if (!stream.seek(static_cast<int64_t>(object.offset))) {
      error(context_.sink, "%s: failed to seek to archive member\n", label.display_name);
      outcome.verdict = object_verdict::failed;
    } else {
      object_in_stream member{stream, object.offset, object.size, {}};
      outcome = edit_object(context_, label.display_name, member, object_role::member);
    }
  }
  add_headers(outcome, std::move(record), edited);
  return member_done(label, outcome);
}

after_member archive_member_editor::edit_member_file(const member_label &label, file_stream stream,
                                                     const member_headers &headers)
{
  object_outcome record;
  status edited = edit_headers(label, headers, record);
  object_outcome outcome = header_only_outcome(0);
  if (objects_reached(context_.request))
    outcome = edit_object(context_, label.display_name, {stream, 0, std::nullopt, {}}, object_role::member);
  if (close_after_edit(context_.sink, stream, label.display_name) != status::ok)
    outcome.verdict = object_verdict::failed;
  add_headers(outcome, std::move(record), edited);
  return member_done(label, outcome);
}

after_member archive_member_editor::edit_special_header(const member_label &label, const header_in_stream &header)
{
  if (context_.request.member_headers != member_header_policy::deterministic)
    return after_member::go_on;
  object_outcome record;
  status edited = edit_member_header(context_, label.display_name, header, record);
  object_outcome outcome = header_only_outcome(header.place.offset);
  add_headers(outcome, std::move(record), edited);
  // Already as wanted, it is no object to count.
  if (outcome.verdict == object_verdict::unchanged)
    return after_member::go_on;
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
