#include "driver/property_edit.h"

#include <string>

#include "driver/edit_object.h"
#include "driver/stream_source.h"
#include "elf/property_names.h"
#include "support/diag.h"
#include "support/system_error.h"

namespace hexquill {

namespace {

bool carries_any(const property_request &wanted, uint16_t machine)
{
  for (size_t k = 0; k < property_kind_count; ++k)
    if ((wanted[k].set | wanted[k].clear) != 0 && machine_carries(static_cast<property_kind>(k), machine))
      return true;
  return false;
}

struct found_properties {
  bool wanted = false;   // the machine carries a requested property
  bool changes = false;  // a present property changes
  bool missing = false;  // a bit is to be set in an absent property
};

// Puts what the plan found into outcome.
found_properties record_found(const property_plan &plan, const property_request &wanted, uint64_t base,
                              object_outcome &outcome)
{
  found_properties found;
  for (size_t k = 0; k < property_kind_count; ++k) {
    const planned_property &p = plan.properties[k];
    if (!p.wanted)
      continue;
    found.wanted = true;
    property_outcome &o = outcome.properties[k];
    if (p.present) {
      o = {feature_state::found, p.before, p.after, base + p.offset};
      found.changes = found.changes || p.before != p.after;
    } else {
      o.state = feature_state::absent;
      // Clearing a bit of an absent property leaves it as wanted; setting
      // one would need a note the object does not have.
      found.missing = found.missing || wanted[k].set != 0;
    }
  }
  return found;
}

void report_missing(const edit_context &context, const char *name, const property_plan &plan,
                    const property_request &wanted)
{
  for (size_t k = 0; k < property_kind_count; ++k)
    if (plan.properties[k].wanted && !plan.properties[k].present && wanted[k].set != 0)
      error(context.sink, "%s: No %s property to mark %s; %s\n", name, property_table[k].label,
            property_mask_text(static_cast<property_kind>(k), wanted[k].set).c_str(),
            property_build_advice(static_cast<property_kind>(k), wanted[k].set).c_str());
}

// The verdict once the properties are planned. A machine with none of the
// requested properties is passed over, and only a header that changes
// makes it count. A bit that has no property to go in is a difference a
// check shows; an edit that may pass it over leaves the object as the
// header edit did, or passes it over.
object_verdict settled_verdict(const property_policy &policy, write_policy writes, const found_properties &found,
                               object_verdict verdict)
{
  bool header_changed = verdict == object_verdict::changed;
  if (found.changes || header_changed)
    return object_verdict::changed;
  if (!found.wanted)
    return object_verdict::passed_over;
  if (!found.missing)
    return verdict;
  if (writes == write_policy::check_only || policy.absent == absent_property::fails)
    return object_verdict::changed;
  return object_verdict::passed_over;
}

object_outcome write_properties(const edit_context &context, const char *name, const object_in_stream &object,
                                byte_order order, const property_plan &plan, object_outcome outcome)
{
  for (size_t k = 0; k < property_kind_count; ++k) {
    const planned_property &p = plan.properties[k];
    if (!p.wanted || !p.present || p.before == p.after)
      continue;
    unsigned char value[4];
    write_word(order, value, p.after);
    std::string what = std::string(property_table[k].label) + " property";
    if (write_planned(context, name, object.stream, object.base + p.offset, value, what.c_str()) != status::ok)
      return failed_outcome(outcome);
  }
  return outcome;
}

}  // namespace

void report_table_fault(diag_sink &sink, const char *name, const elf_file_header &header, const table_fault &fault)
{
  const char *notes = header.e_type == ET_REL ? "SHT_NOTE section" : "PT_NOTE segment";
  error_text why = system_error_text(fault.error_number);
  switch (fault.what) {
  case table_failure::bad_program_headers:
    return error(sink, "%s: Invalid program header table\n", name);
  case table_failure::bad_section_headers:
    return error(sink, "%s: Invalid section header table\n", name);
  case table_failure::unreadable_program_headers:
    return error(sink, "%s: Failed to read program headers: %s\n", name, why.c_str());
  case table_failure::unreadable_section_headers:
    return error(sink, "%s: Failed to read section headers: %s\n", name, why.c_str());
  case table_failure::bad_note_segment:
    return error(sink, "%s: Invalid PT_NOTE segment\n", name);
  case table_failure::bad_note_section:
    return error(sink, "%s: Invalid SHT_NOTE section\n", name);
  case table_failure::unreadable_note:
    return error(sink, "%s: Failed to read %s: %s\n", name, notes, why.c_str());
  case table_failure::bad_name_table_index:
    return error(sink, "%s: Invalid section name string table index\n", name);
  case table_failure::bad_name_table:
    return error(sink, "%s: Invalid section name string table\n", name);
  case table_failure::bad_name_offset:
    return error(sink, "%s: Section name offset past the string table\n", name);
  case table_failure::unterminated_name:
    return error(sink, "%s: Section name without a terminating zero\n", name);
  case table_failure::unreadable_names:
    return error(sink, "%s: Failed to read section names: %s\n", name, why.c_str());
  case table_failure::too_many_marks:
    return error(sink, "%s: Too many .note.GNU-stack sections\n", name);
  }
}

object_outcome failed_outcome(object_outcome outcome)
{
  outcome.verdict = object_verdict::failed;
  return outcome;
}

status write_planned(const edit_context &context, const char *name, file_stream &stream, uint64_t offset,
                     std::span<const unsigned char> bytes, const char *what)
{
  sys_result written = stream.seek(static_cast<int64_t>(offset));
  if (written)
    written = stream.write(bytes);
  if (written)
    return status::ok;
  error(context.sink, "%s: Failed to update %s: %s\n", name, what, system_error_text(written.error()).c_str());
  return status::failed;
}

std::optional<uint64_t> object_file_size(const edit_context &context, const char *name, file_stream &stream)
{
  expected<int64_t, int> size = stream.size();
  if (!size) {
    error(context.sink, "%s: stat () failed\n", name);
    return std::nullopt;
  }
  return static_cast<uint64_t>(*size < 0 ? 0 : *size);
}

object_verdict unreached_verdict(const edit_request &request, object_verdict verdict)
{
  return verdict == object_verdict::unchanged && !header_change_requested(request) ? object_verdict::passed_over
                                                                                  : verdict;
}

property_policy property_policy_of(const edit_request &request)
{
  if ((request.enable_features | request.disable_features) == 0)
    return {request.properties, note_rules::properties, false, false, false, absent_property::fails};
  return {requested_properties(request), note_rules::x86_feature_options, true, true, true,
          absent_property::passes_over};
}

object_outcome edit_properties(const edit_context &context, const char *name, const object_in_stream &object,
                               const elf_file_header &header, object_outcome outcome, const header_plan *pending)
{
  const edit_request &request = context.request;
  property_policy policy = property_policy_of(request);
  if (policy.names_other_machine && !carries_any(policy.wanted, header.e_machine)) {
    if (request.unmatched == unmatched_policy::fail)
      error(context.sink, "%s: Not an i386 nor x86-64 ELF file\n", name);
    if (outcome.verdict != object_verdict::changed)
      outcome.verdict = object_verdict::passed_over;
    return outcome;
  }
  std::optional<uint64_t> size = object.size ? object.size : object_file_size(context, name, object.stream);
  if (!size)
    return failed_outcome(outcome);
  stream_source source(object.stream, {object.base, *size}, object.piece);
  expected<property_plan, table_fault> planned =
      plan_property_edit(source, *size, header, policy.wanted, policy.rules);
  if (!planned) {
    report_table_fault(context.sink, name, header, planned.error());
    return failed_outcome(outcome);
  }
  found_properties found = record_found(*planned, policy.wanted, object.base, outcome);
  if (found.missing && policy.absent == absent_property::fails && request.writes == write_policy::write) {
    report_missing(context, name, *planned, policy.wanted);
    return failed_outcome(outcome);
  }
  outcome.verdict = settled_verdict(policy, request.writes, found, outcome.verdict);
  if (request.writes == write_policy::check_only)
    return outcome;
  if (pending != nullptr &&
      write_elf_header(context, name, object.stream, static_cast<int64_t>(object.base), *pending) != status::ok)
    return failed_outcome(outcome);
  return write_properties(context, name, object, header.order, *planned, outcome);
}

}  // namespace hexquill
