// The request for an executable stack: the PF_X bit of the PT_GNU_STACK
// program header's p_flags in an executable or shared object, the
// SHF_EXECINSTR bit of the sh_flags of the section named .note.GNU-stack in
// a relocatable object. The planner reads through a property_source, writes
// nothing, and says which bytes a request changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "elf/elf_header.h"
#include "elf/header_tables.h"
#include "elf/stack_mark_field.h"
#include "support/field_change.h"
#include "support/result.h"

namespace hexquill {

// The one byte of a flag word that holds the flag, before and after.
struct stack_byte {
  uint64_t offset = 0;  // from the object's start
  unsigned char before = 0;
  unsigned char after = 0;
};

// A relocatable object may name several sections .note.GNU-stack; at most
// this many are changed by one edit.
inline constexpr size_t max_stack_marks = 8;

struct stack_plan {
  bool reached = false;   // an executable, shared or relocatable object
  bool present = false;   // it has a stack mark
  bool executable = true; // what the mark (or its absence on the machine) asks for
  uint64_t mark_byte = 0; // the flag's byte in the mark that decides, when present
  size_t count = 0;       // bytes to write, in file order
  std::array<stack_byte, max_stack_marks> bytes{};
};

// The plan's changes appended to record, placed from base: one change of
// the execstack field per byte, or one without a place where the object
// has no mark and the request (executable) wants other than its absence
// means. Nothing for an object the mark does not reach.
void record_stack_changes(const stack_plan &plan, bool executable, uint64_t base, change_list &record);

// Whether an object of the machine without a stack mark gets an
// executable stack.
bool absent_stack_mark_executable(uint32_t machine);

// What to do instead where a mark would have to be added to ask for
// (executable) or against an executable stack.
const char *stack_mark_advice(bool executable);

// Plans setting (executable) or clearing the stack mark of the object whose
// header is given and which is size bytes long.
expected<stack_plan, table_fault> plan_stack_mark(property_source &source, uint64_t size,
                                                  const elf_file_header &header, bool executable);

}  // namespace hexquill
