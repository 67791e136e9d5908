// What one object carries of the marks the tool edits, read and changed
// nowhere: the program properties its machine carries (x86 feature-1 and
// ISA needed on the x86 family, AArch64 feature-1 on AArch64), each with
// its 4 data bytes or absent, and the stack mark of an executable, shared
// or relocatable object, or its absence and what the machine makes of it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "elf/elf_header.h"
#include "elf/header_tables.h"
#include "elf/program_property.h"
#include "support/extent.h"
#include "support/result.h"

namespace hexquill {

struct property_mark {
  uint32_t value = 0;
  extent place;  // the 4 data bytes, from the object's start
};

// A property the machine carries: present, or absent (empty).
struct carried_property {
  bool carried = false;  // by the object's machine
  std::optional<property_mark> mark;
};

enum class stack_state : unsigned char { executable, not_executable, absent };

struct stack_mark_read {
  bool reached = false;  // an executable, shared or relocatable object
  stack_state state = stack_state::absent;
  bool absent_means_executable = true;  // the machine's default without a mark
  extent place;  // the flag byte of the mark that decides; size 0 when absent
};

struct object_marks {
  std::array<carried_property, property_kind_count> properties;
  stack_mark_read stack;
};

// Reads every mark of the object whose header is given and which is size
// bytes long, through the planners, asking them to change nothing.
expected<object_marks, table_fault> read_object_marks(property_source &source, uint64_t size,
                                                      const elf_file_header &header);

}  // namespace hexquill
