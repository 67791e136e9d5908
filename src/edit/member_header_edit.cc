#include "edit/member_header_edit.h"

#include <cstring>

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

// Plans one header into record and, when it changes, its image into step;
// false after a message.
bool plan_header(const edit_context &context, const char *name, const header_in_stream &header,
                 member_header_step &step, change_list &record)
{
  // The walk checks a member's terminator, the reader not the index's or
  // the name table's: without it, the header is no header to set.
  if (!header.header->has_terminator()) {
    error(context.sink, "%s: did not find a valid archive header\n", name);
    return false;
  }
  size_t first = record.size();
  if (std::optional<member_header_fault> fault = plan_deterministic_header(*header.header, header.role, record)) {
    report_header_fault(context, name, *header.header, *fault);
    return false;
  }
  if (record.size() == first)
    return true;
  // The header as it is to be: the writer sends the run from the first
  // byte that differs to the last in one write.
  planned_member_header &image = step.headers[step.header_count++];
  image.stream = header.stream;
  image.place = header.place;
  image.first = first;
  image.count = record.size() - first;
  memcpy(image.bytes, header.header->bytes, ar_header_size);
  for (field_change &change : record.view().subspan(first)) {
    memcpy(image.bytes + change.place.offset, change.after.data.data(), change.after.size);
    change.place.offset += header.place.offset;
    change.in_thin_archive = header.in_thin_archive;
  }
  step.facts.changes = true;
  return true;
}

}  // namespace

member_header_step plan_member_headers(const edit_context &context, const char *name,
                                       const member_headers &headers, change_list &record)
{
  member_header_step step;
  step.facts.planned = true;
  if (!plan_header(context, name, headers.own, step, record))
    step.facts.failed = true;
  if (headers.nested && !plan_header(context, name, *headers.nested, step, record))
    step.facts.failed = true;
  return step;
}

member_header_step plan_special_header(const edit_context &context, const char *name,
                                       const header_in_stream &header, change_list &record)
{
  member_header_step step;
  step.facts.planned = true;
  step.facts.failed = !plan_header(context, name, header, step, record);
  return step;
}

status write_member_headers(const edit_context &context, const char *name, member_header_step &step,
                            change_list &record)
{
  if (!writes_files(context.request) || step.header_count == 0)
    return status::ok;
  planned_image images[2];
  for (size_t k = 0; k < step.header_count; ++k) {
    const planned_member_header &h = step.headers[k];
    images[k] = {h.place, {h.bytes, ar_header_size}, h.stream, h.first, h.count};
  }
  return write_changes(context, name, *step.headers[0].stream, record.view(), {images, step.header_count});
}

object_outcome edit_headers_alone(const edit_context &context, const char *name, member_header_step &step,
                                  change_list &record, uint64_t base)
{
  object_outcome outcome;
  outcome.base = base;
  outcome.reached = true;
  object_facts facts;
  facts.header = object_verdict::unchanged;
  facts.members = step.facts;
  outcome.verdict = decide_verdict(facts, context.request);
  if (outcome.verdict != object_verdict::failed && write_member_headers(context, name, step, record) != status::ok)
    outcome.verdict = object_verdict::failed;
  outcome.changes = record.view();
  return outcome;
}

}  // namespace hexquill
