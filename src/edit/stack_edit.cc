#include "edit/stack_edit.h"

#include <utility>

#include "edit/stream_source.h"
#include "elf/stack_mark.h"
#include "support/diag.h"

namespace hexquill {

std::optional<stack_step> plan_object_stack(const edit_context &context, const char *name,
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
  const stack_plan &plan = *planned;
  bool absent_differs = plan.reached && !plan.present && plan.executable != executable;
  // Without a mark the machine's default holds, and no mark can be added in place.
  if (absent_differs && request.writes == write_policy::write) {
    error(context.sink, "%s: No stack mark to %s: cannot add one in place; %s\n", name, executable ? "set" : "clear",
          stack_mark_advice(executable));
    return std::nullopt;
  }
  return stack_step{{plan.reached, plan.count > 0 || absent_differs}, plan, executable};
}

}  // namespace hexquill
