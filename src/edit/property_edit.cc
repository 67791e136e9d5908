#include "edit/property_edit.h"

#include <utility>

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

property_facts facts_of(const property_plan &plan, const property_request &wanted)
{
  property_facts found;
  for (size_t k = 0; k < property_kind_count; ++k) {
    const planned_property &p = plan.properties[k];
    if (!p.wanted)
      continue;
    found.wanted = true;
    found.changes = found.changes || (p.present && p.before != p.after);
    // Clearing a bit of an absent property leaves it as wanted; setting
    // one would need a note the object does not have.
    found.missing = found.missing || (!p.present && wanted[k].set != 0);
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

}  // namespace

std::optional<property_step> plan_object_properties(const edit_context &context, const char *name,
                                                    const object_in_stream &object, const elf_file_header &header,
                                                    const property_policy &policy, change_list &record)
{
  const edit_request &request = context.request;
  if (policy.names_other_machine && !carries_any(policy.wanted, header.e_machine)) {
    if (request.unmatched == unmatched_policy::fail)
      error(context.sink, "%s: Not an i386 nor x86-64 ELF file\n", name);
    property_step other;
    other.facts.other_machine = true;
    return other;
  }
  std::optional<uint64_t> size = object.size ? object.size : object_file_size(context, name, object.stream);
  if (!size)
    return std::nullopt;
  stream_source source(object.stream, {object.base, *size}, object.piece);
  expected<property_plan, table_fault> planned =
      plan_property_edit(source, *size, header, policy.wanted, policy.rules);
  if (!planned) {
    report_table_fault(context.sink, name, header, planned.error());
    return std::nullopt;
  }
  property_step step{facts_of(*planned, policy.wanted)};
  if (step.facts.missing && policy.absent == absent_property::fails && request.writes == write_policy::write) {
    report_missing(context, name, *planned, policy.wanted);
    return std::nullopt;
  }
  record_property_changes(*planned, header.order, policy.wanted, object.base, record);
  return step;
}

}  // namespace hexquill
