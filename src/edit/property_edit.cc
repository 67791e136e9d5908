#include "edit/property_edit.h"

#include <string>

#include "edit/stream_source.h"
#include "elf/property_names.h"
#include "support/diag.h"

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
