// --mark execstack and --unmark execstack over one object: planned before
// anything of the object is written, so that a damaged table or a mark
// that cannot be cleared leaves the object as it was.
#pragma once

#include <optional>

#include "edit/edit_context.h"
#include "edit/object_verdict.h"
#include "edit/object_write.h"
#include "elf/elf_header.h"
#include "elf/stack_mark.h"

namespace hexquill {

// What the stack-mark plan came to: its facts, and the plan, whose
// changes go into the record once the other parts are planned.
struct stack_step {
  stack_facts facts;
  stack_plan plan;
  bool executable = true;  // what the request asks for
};

// The plan for the object, whose size is known; nothing after a message.
// An object without a mark fails here when the request asks for what the
// absence does not and would write.
std::optional<stack_step> plan_object_stack(const edit_context &context, const char *name,
                                            const object_in_stream &object, const elf_file_header &header);

}  // namespace hexquill
