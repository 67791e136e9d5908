// --mark execstack and --unmark execstack over one object: planned before
// anything of the object is written, so that a damaged table or a mark
// that cannot be cleared leaves the object as it was, then written.
#pragma once

#include <cstdint>
#include <optional>

#include "edit/object_write.h"
#include "edit/edit_context.h"
#include "edit/object_outcome.h"
#include "elf/elf_header.h"
#include "elf/stack_mark.h"
#include "support/file_stream.h"

namespace hexquill {

// The plan for the object, whose size is known; nothing after a message.
// An object without a mark fails here when the request asks for what the
// absence does not and would write.
std::optional<stack_plan> plan_object_stack(const edit_context &context, const char *name,
                                            const object_in_stream &object, const elf_file_header &header);

// Writes the plan (unless the request only checks) and settles the
// outcome that the header and property edits left.
object_outcome apply_stack_plan(const edit_context &context, const char *name, const object_in_stream &object,
                                const stack_plan &plan, object_outcome outcome);

}  // namespace hexquill
