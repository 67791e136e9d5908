#include "edit/stack_edit.h"

#include "edit/stream_source.h"
#include "support/diag.h"

namespace hexquill {

std::optional<stack_plan> plan_object_stack(const edit_context &context, const char *name,
                                            const object_in_stream &object, const elf_file_header &header)
{
  const edit_request &request = context.request;
  bool executable = request.execstack.value_or(true);
  uint64_t size = object.size.value_or(0);
  stream_source source(object.stream, {object.base, size}, object.piece);
  expected<stack_plan, table_fault> planned = plan_stack_mark(source, size, header, executable);
  if (!planned) {
    report_table_fault(context.sink, name, header, planned.error());
    return std::nullopt;
  }
  // Without a mark the machine's default holds, and no mark can be added in place.
  if (planned->reached && !planned->present && planned->executable != executable &&
      request.writes == write_policy::write) {
    error(context.sink, "%s: No stack mark to %s: cannot add one in place; %s\n", name, executable ? "set" : "clear",
          stack_mark_advice(executable));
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
    if (outcome.verdict == object_verdict::unchanged && !property_change_requested(request))
      outcome.verdict = unreached_verdict(request, outcome.verdict);
    return outcome;
  }
  bool wanted = request.execstack.value_or(true);
  outcome.stack = {plan.present ? feature_state::found : feature_state::absent, plan.executable,
                   plan.present ? wanted : plan.executable};
  // The property edit passes over an object of another machine; the stack
  // mark reaches it all the same.
  if (outcome.verdict == object_verdict::passed_over)
    outcome.verdict = object_verdict::unchanged;
  if (plan.present ? plan.count == 0 : wanted == plan.executable)
    return outcome;
  outcome.verdict = object_verdict::changed;
  if (plan.count > 0)
    outcome.stack.offset = base + plan.bytes[0].offset;
  if (request.writes == write_policy::check_only)
    return outcome;
  for (size_t i = 0; i < plan.count; ++i) {
    const stack_byte &b = plan.bytes[i];
    if (write_planned(context, name, object.stream, base + b.offset, {&b.after, 1}, "stack mark") != status::ok)
      return failed_outcome(outcome);
  }
  return outcome;
}

}  // namespace hexquill
