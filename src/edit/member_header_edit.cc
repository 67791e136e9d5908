#include "edit/member_header_edit.h"

#include <cstring>
#include <utility>

#include "edit/field_writer.h"
#include "support/diag.h"

namespace hexquill {

namespace {

void report_header_fault(const edit_context &context, const char *name, const ar_header &header,
                         const member_header_fault &fault)
{
  const member_header_place &place = member_header_place_of(fault.field);
  const char *kind = place.base == 8 ? "an octal" : "a decimal";
  std::string text(header.bytes + place.offset, place.width);
  error(context.sink, "%s: %s is not %s number as archivers write it: '%s'\n", name, place.name, kind,
        message_text(text).c_str());
}

}  // namespace

status edit_member_header(const edit_context &context, const char *name, const header_in_stream &header,
                          object_outcome &outcome)
{
  // The walk checks a member's terminator, the reader not the index's or
  // the name table's: without it, the header is no header to set.
  if (!header.header->has_terminator()) {
    error(context.sink, "%s: did not find a valid archive header\n", name);
    return status::failed;
  }
  expected<field_changes, member_header_fault> planned = plan_deterministic_header(*header.header, header.role);
  if (!planned) {
    report_header_fault(context, name, *header.header, planned.error());
    return status::failed;
  }
  field_changes changes = std::move(planned).value();
  if (changes.empty())
    return status::ok;
  // The header as it is to be: the writer sends the run from the first
  // byte that differs to the last in one write.
  unsigned char image[ar_header_size];
  memcpy(image, header.header->bytes, ar_header_size);
  for (field_change &change : changes) {
    memcpy(image + change.place.offset, change.after.data.data(), change.after.size);
    change.place.offset += header.place.offset;
    change.in_thin_archive = header.in_thin_archive;
  }
  size_t first = outcome.changes.size();
  if (first == 0)
    outcome.changes = std::move(changes);
  else
    outcome.changes.insert(outcome.changes.end(), changes.begin(), changes.end());
  if (!writes_files(context.request))
    return status::ok;
  planned_image planned_header{header.place, {image, ar_header_size}};
  return write_changes(context, name, *header.stream, std::span<field_change>(outcome.changes).subspan(first),
                       {&planned_header, 1});
}

object_outcome header_only_outcome(uint64_t base)
{
  object_outcome outcome;
  outcome.verdict = object_verdict::unchanged;
  outcome.base = base;
  outcome.reached = true;
  return outcome;
}

void add_headers(object_outcome &outcome, object_outcome &&headers, status edited)
{
  bool changes = !headers.changes.empty();
  if (outcome.changes.empty())
    outcome.changes = std::move(headers.changes);
  else
    outcome.changes.insert(outcome.changes.begin(), headers.changes.begin(), headers.changes.end());
  if (edited == status::failed)
    outcome.verdict = object_verdict::failed;
  else if (changes && outcome.verdict != object_verdict::failed)
    outcome.verdict = object_verdict::changed;
}

}  // namespace hexquill
