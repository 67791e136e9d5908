/*
 * Handles an object's executable-stack mark in two steps, plan and apply. plan_object_stack reads
 * the object's tables through a stream_source and returns the bytes to set, or nothing after a
 * message; it writes nothing itself. apply_stack_plan takes that plan with the outcome so far,
 * merges the stack's state and verdict into it, and writes the planned bytes unless the request
 * only checks. Offsets in a plan count from the object's start, so base is added to reach the
 * stream.
 */
#include "driver/stack_edit.h"

#include "driver/property_edit.h"
#include "driver/stream_source.h"
#include "support/diag.h"
#include "support/system_error.h"

namespace hexquill {

namespace {

// Only the three unreadable cases add the system's reason to the message. The switch has no
// default, so a new stack_failure value without a case here would be dropped without a message.
void report_stack_fault(diag_sink &sink, const char *name, const stack_fault &fault)
{
  error_text why = system_error_text(fault.error_number);
  switch (fault.what) {
  case stack_failure::bad_program_headers:
    return error(sink, "%s: Invalid program header table\n", name);
  case stack_failure::bad_section_headers:
    return error(sink, "%s: Invalid section header table\n", name);
  case stack_failure::bad_name_table_index:
    return error(sink, "%s: Invalid section name string table index\n", name);
  case stack_failure::bad_name_table:
    return error(sink, "%s: Invalid section name string table\n", name);
  case stack_failure::bad_name_offset:
    return error(sink, "%s: Section name offset past the string table\n", name);
  case stack_failure::unterminated_name:
    return error(sink, "%s: Section name without a terminating zero\n", name);
  case stack_failure::too_many_marks:
    return error(sink, "%s: Too many .note.GNU-stack sections\n", name);
  case stack_failure::unreadable_program_headers:
    return error(sink, "%s: Failed to read program headers: %s\n", name, why.c_str());
  case stack_failure::unreadable_section_headers:
    return error(sink, "%s: Failed to read section headers: %s\n", name, why.c_str());
  case stack_failure::unreadable_names:
    return error(sink, "%s: Failed to read section names: %s\n", name, why.c_str());
  }
}

}  // namespace

std::optional<stack_plan> plan_object_stack(const edit_context &context, const char *name,
                                            const object_in_stream &object, const elf_file_header &header)
{
  const edit_request &request = context.request;
  bool executable = request.execstack.value_or(true);
  uint64_t size = object.size.value_or(0);
  stream_source source(object.stream, {object.base, size}, object.piece);
  expected<stack_plan, stack_fault> planned = plan_stack_mark(source, size, header, executable);
  if (!planned) {
    report_stack_fault(context.sink, name, planned.error());
    return std::nullopt;
  }
  // Without a mark the stack is executable, and no mark can be added in place.
  if (planned->reached && !planned->present && !executable && request.writes == write_policy::write) {
    error(context.sink, "%s: No stack mark to clear: cannot add one in place\n", name);
    return std::nullopt;
  }
  return *planned;
}

object_outcome apply_stack_plan(const edit_context &context, const char *name, const object_in_stream &object,
                                const stack_plan &plan, object_outcome outcome)
{
  uint64_t base = object.base;
  const edit_request &request = context.request;
  if (!plan.reached) {
    // A verdict another step has already settled, or a request that also covers properties, leaves
    // the outcome as it came.
    if (outcome.verdict == object_verdict::unchanged && !property_change_requested(request))
      outcome.verdict = unreached_verdict(request, outcome.verdict);
    return outcome;
  }
  bool wanted = request.execstack.value_or(true);
  // The last value is the state after the edit: the wanted one when there is a mark to set, else
  // what the object has now, since no mark is added.
  outcome.stack = {plan.present ? feature_state::found : feature_state::absent, plan.executable,
                   plan.present ? wanted : plan.executable};
  // The property edit passes over an object of another machine; the stack
  // mark reaches it all the same.
  if (outcome.verdict == object_verdict::passed_over)
    outcome.verdict = object_verdict::unchanged;
  // An absent mark with a non-executable stack wanted goes on to "changed"; under
  // write_policy::write, plan_object_stack has already refused it.
  if (plan.present ? plan.count == 0 : wanted)
    return outcome;
  outcome.verdict = object_verdict::changed;
  // With base 1000 and a first planned byte at 64, the outcome's offset is 1064.
  if (plan.count > 0)
    outcome.stack.offset = base + plan.bytes[0].offset;
  if (request.writes == write_policy::check_only)
    return outcome;
  // The first failed write ends the loop: with three bytes and a failure at the second, the first
  // is already written and the third is not tried.
  for (size_t i = 0; i < plan.count; ++i) {
    const stack_byte &b = plan.bytes[i];
    if (write_planned(context, name, object.stream, base + b.offset, {&b.after, 1}, "stack mark") != status::ok) {
      outcome.verdict = object_verdict::failed;
      return outcome;
    }
  }
  return outcome;
}

}  // namespace hexquill
