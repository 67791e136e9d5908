// The marks are read by the planners that change them, so that a list and
// an edit can never disagree on where a mark lies or what it says: the
// property planner is asked to find each property and change no bit, the
// stack planner to leave the mark as it is.
#include "elf/object_marks.h"

#include "elf/stack_mark.h"

namespace hexquill {

namespace {

property_request find_every_property()
{
  property_request request{};
  for (property_masks &masks : request)
    masks.find = true;
  return request;
}

stack_mark_read stack_of(const stack_plan &plan, uint32_t machine)
{
  stack_mark_read read;
  read.reached = plan.reached;
  read.absent_means_executable = absent_stack_mark_executable(machine);
  if (!plan.reached || !plan.present)
    return read;
  read.state = plan.executable ? stack_state::executable : stack_state::not_executable;
  read.place = {plan.mark_byte, 1};
  return read;
}

}  // namespace

expected<object_marks, table_fault> read_object_marks(property_source &source, uint64_t size,
                                                      const elf_file_header &header)
{
  object_marks marks;
  // Asked to set the mark, the planner plans at most one byte, so that no
  // count of stack sections fails the read; nothing is written.
  expected<stack_plan, table_fault> stack = plan_stack_mark(source, size, header, true);
  if (!stack)
    return unexpected<table_fault>{stack.error()};
  marks.stack = stack_of(*stack, header.e_machine);
  expected<property_plan, table_fault> planned = plan_property_edit(source, size, header, find_every_property());
  if (!planned)
    return unexpected<table_fault>{planned.error()};
  for (size_t k = 0; k < property_kind_count; ++k) {
    const planned_property &p = planned->properties[k];
    carried_property &into = marks.properties[k];
    into.carried = machine_carries(static_cast<property_kind>(k), header.e_machine);
    if (p.present)
      into.mark = property_mark{p.before, {p.offset, 4}};
  }
  return marks;
}

}  // namespace hexquill
