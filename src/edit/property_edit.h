// The program-property plan of one object after its header, for --mark and
// --unmark and for the x86 feature options alike: read through the stream
// and planned by the ELF layer. What differs between the two is a policy.
#pragma once

#include <optional>

#include "edit/edit_context.h"
#include "edit/object_verdict.h"
#include "edit/object_write.h"
#include "elf/elf_header.h"
#include "elf/program_property.h"

namespace hexquill {

// What the property plan came to: its facts. Its changes are in the
// record.
struct property_step {
  property_facts facts;
};

// Plans the policy's property changes of the object whose header reads as
// header and appends them to record, placed in the file; nothing after a
// message (and nothing appended). Messages start with name.
std::optional<property_step> plan_object_properties(const edit_context &context, const char *name,
                                                    const object_in_stream &object, const elf_file_header &header,
                                                    const property_policy &policy, change_list &record);

}  // namespace hexquill
