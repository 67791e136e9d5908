/*
 * Edits the members an archive walk hands over and reports each outcome to the context. The edit
 * calls go through edit_member or edit_headers_alone, which plan into the shared record_ and write
 * from it; note_written then adds what reached the file to written_, kept by stream. When a stream
 * is closed, those fields name what a failed close may have lost. An outcome can hold a view into
 * record_, so it must reach the context before the next member clears the record.
 */
#include "edit/archive_member_editor.h"

#include "edit/edit_object.h"
#include "edit/member_header_edit.h"

namespace hexquill {

object_name archive_member_editor::name_of(const member_label &label) const
{
  return {archive_name_, label.display_name, label.member, label.holder, label.nested_member, label.is_member};
}

// Hands the member's outcome to the context; what the walk does next.
after_member archive_member_editor::member_done(const member_label &label, const object_outcome &outcome)
{
  context_.object_done(name_of(label), outcome);
  return outcome.verdict == object_verdict::failed ? after_member::member_failed : after_member::go_on;
}

// Keeps what the record left in each archive's file: the headers' fields
// in their streams, the object's in object_stream (null: not an archive's).
void archive_member_editor::note_written(const file_stream *object_stream, const member_header_step *headers)
{
  // Call this after the writes were tried, since it asks which changes the record left in the
  // files.
  std::span<const field_change> changes = record_.view();
  if (changes.empty())
    return;
  // Header changes come first in the record and the object's follow the last header's range. With
  // headers at first 0, count 2 and first 2, count 1, the object's changes start at 3; without
  // headers the whole record is the object's.
  size_t object_first = 0;
  auto add = [this](const file_stream *stream, part_set fields) {
    if (stream == nullptr || fields == 0)
      return;
    for (stream_fields &slot : written_)
      if (slot.stream == stream || slot.stream == nullptr) {
        slot = {stream, slot.fields | fields};
        return;
      }
  };
  if (headers != nullptr)
    for (size_t k = 0; k < headers->header_count; ++k) {
      const planned_member_header &h = headers->headers[k];
      add(h.stream, parts_left(changes.subspan(h.first, h.count)));
      object_first = h.first + h.count;
    }
  add(object_stream, parts_left(changes.subspan(object_first)));
}

// Streams are matched by address, so this must be the same stream object the edits went through.
// One with no fields noted is called "archive".
std::string archive_member_editor::written_through(const file_stream &stream) const
{
  for (const stream_fields &slot : written_)
    if (slot.stream == &stream && slot.fields != 0)
      return parts_text(slot.fields);
  return "archive";
}

// The member's headers under --deterministic and its object, planned into
// one record and written by one write sequence.
object_outcome archive_member_editor::edit_member(const member_label &label, object_in_stream object,
                                                  const member_headers &headers)
{
  record_.clear();
  const char *name = label.display_name.data();
  if (context_.request.member_headers != member_header_policy::deterministic) {
    object_outcome outcome = edit_object(context_, name, object, object_role::member, record_);
    note_written(&object.stream, nullptr);
    return outcome;
  }
  // The headers are planned before the object, which puts their changes first in the record, as
  // note_written expects. Passing the step on lets edit_object write a member header together with
  // the ELF header that follows it.
  member_header_step step = plan_member_headers(context_, name, headers, record_);
  object_outcome outcome = context_.request.policies.objects_reached
                               ? edit_object(context_, name, object, object_role::member, record_, &step)
                               : edit_headers_alone(context_, name, step, record_, object.base);
  note_written(&object.stream, &step);
  return outcome;
}

after_member archive_member_editor::edit_in_archive(const member_label &label, file_stream &stream, extent object,
                                                    const member_headers &headers)
{
  // The object is only a part of the archive's stream, so its offset and size bound the edit. The
  // stream stays open, as later members may need it.
  return member_done(label, edit_member(label, {stream, object.offset, object.size, {}}, headers));
}

// The stream is passed by value, so it belongs to this call, which closes it before the outcome is
// reported. No size is given, because the object fills its own file from offset 0.
after_member archive_member_editor::edit_member_file(const member_label &label, file_stream stream,
                                                     const member_headers &headers)
{
  object_outcome outcome = edit_member(label, {stream, 0, std::nullopt, {}}, headers);
  // The member's own file holds its object's fields, not its header.
  part_set object_fields = parts_left(record_.view()) & ~part_bit({field_part::member_header, 0});
  // The slot is cleared because this stream ends with the call: a later one at the same address
  // would otherwise inherit its fields.
  for (stream_fields &slot : written_)
    if (slot.stream == &stream)
      slot = {};
  const char *name = label.display_name.data();
  // A failed close overrides even a good edit, so the member counts as failed.
  if (close_after_edit(context_.sink, stream, name, parts_text(object_fields).c_str()) != status::ok)
    outcome.verdict = object_verdict::failed;
  return member_done(label, outcome);
}

// Such a header has no object behind it, so only its own fields are planned and written, and
// without --deterministic there is nothing to do.
after_member archive_member_editor::edit_special_header(const member_label &label, const header_in_stream &header)
{
  if (context_.request.member_headers != member_header_policy::deterministic)
    return after_member::go_on;
  record_.clear();
  const char *name = label.display_name.data();
  member_header_step step = plan_special_header(context_, name, header, record_);
  object_outcome outcome = edit_headers_alone(context_, name, step, record_, header.place.offset);
  note_written(nullptr, &step);
  // Already as wanted, it is no object to count.
  if (outcome.verdict == object_verdict::unchanged)
    return after_member::go_on;
  return member_done(label, outcome);
}

// Counts the member as failed without a message of its own.
void archive_member_editor::not_reached(const member_label &label)
{
  object_outcome outcome;
  outcome.verdict = object_verdict::failed;
  context_.object_done(name_of(label), outcome);
}

// A nested archive's failed close is a failure of its own, with its
// message, named by the archive it closes.
status archive_member_editor::close_edited(file_stream &stream, const char *name)
{
  // Taken before the slot is cleared below, which would leave only the general "archive".
  std::string what = written_through(stream);
  for (stream_fields &slot : written_)
    if (slot.stream == &stream)
      slot = {};
  if (close_after_edit(context_.sink, stream, name, what.c_str()) == status::ok)
    return status::ok;
  object_outcome outcome;
  outcome.verdict = object_verdict::failed;
  // The archive's name stands as both display name and holder, with no member. A close that
  // succeeds reports nothing.
  context_.object_done({archive_name_, name, {}, name, {}, false}, outcome);
  return status::failed;
}

}  // namespace hexquill
