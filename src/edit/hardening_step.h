// The hardening readings of one object, read through the object's stream
// after its plan: for the inventory, and for --require, whose requirements
// each object is judged by.
#pragma once

#include <cstdint>
#include <optional>

#include "edit/edit_context.h"
#include "edit/object_write.h"
#include "elf/elf_header.h"
#include "elf/hardening.h"
#include "elf/hardening_rules.h"
#include "elf/header_tables.h"

namespace hexquill {

// What was read, whether a damaged table stopped it (its message given),
// and which requirements the object falls short of or cannot show
// (bit k for hardening_key k).
struct hardening_step {
  hardening_reading reading;
  bool failed = false;
  uint32_t unmet = 0;
};

// Reads the object's readings through tables (the object's source, whose
// piece may already hold its headers); stack is its stack mark, when
// already known. The names of a symbol table larger than a piece come
// through a piece of their own.
hardening_step read_object_hardening(const edit_context &context, const char *name, property_source &tables,
                                     const object_in_stream &object, const elf_file_header &header,
                                     std::optional<stack_reading> stack);

// The requirements the reading falls short of, or leaves unknown.
uint32_t unmet_requirements(const hardening_reading &reading, const hardening_requirements &required);

// The message for a fault met while reading.
void report_hardening_fault(diag_sink &sink, const char *name, const elf_file_header &header,
                            const hardening_fault &fault);

}  // namespace hexquill
