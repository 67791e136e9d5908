// Reads an object's hardening: the program headers and dynamic section
// first, then the section headers and the symbol tables; what stops the
// reading leaves the rest unknown.
#pragma once

#include <cstdint>
#include <optional>

#include "elf/elf_header.h"
#include "elf/hardening_reading.h"
#include "elf/header_tables.h"

namespace hexquill {

// What the stack mark says, as the stack planner read it.
struct stack_reading {
  bool reached = false;  // an executable, shared or relocatable object
  bool executable = true;  // the mark, or the machine's meaning of none
};

// Everything that could be read, and the fault that stopped the rest.
struct hardening_result {
  hardening_reading reading;
  std::optional<hardening_fault> fault;
};

// Reads the object of size bytes whose header is given: the program
// headers, the dynamic section and its strings through tables, the section
// headers and symbol tables in bounded pieces, names through names (a
// source of its own, so that names and entries keep their own pieces).
hardening_result read_hardening(property_source &tables, property_source &names, uint64_t size,
                                const elf_file_header &header, stack_reading stack);

}  // namespace hexquill
