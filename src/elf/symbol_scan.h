// The section headers and symbol tables, as the hardening readings need
// them: whether a .symtab is there, which of the stack protector's symbols
// and which checked and unchecked functions of the C library the symbol
// tables name, and where .got and .got.plt lie. The tables are read a
// bounded run of entries at a time, and of each name only as much as can
// decide it, so that a table of any size takes the same memory.
#pragma once

#include <cstdint>

#include "elf/elf_header.h"
#include "elf/hardening_reading.h"
#include "elf/header_tables.h"
#include "support/result.h"

namespace hexquill {

// An address range [start, end).
struct address_range {
  uint64_t start = 0;
  uint64_t end = 0;
};

struct symbol_facts {
  bool symtab = false;  // SHT_SYMTAB
  bool dynsym = false;  // SHT_DYNSYM
  bool canary = false;  // a stack protector symbol, as the object's type counts it
  uint64_t fortified = 0;
  uint64_t fortifiable = 0;
  // .got and .got.plt, when the object has them.
  bool got_found[2] = {false, false};
  address_range got[2];
};

// How the object's type counts: a relocatable object's protector is an
// undefined __stack_chk_fail; an object without dynamic symbols counts its
// .symtab, where a static executable's checked functions are defined, not
// imported.
struct symbol_scan_request {
  bool relocatable = false;
  bool got_names = false;  // look for .got and .got.plt
};

expected<symbol_facts, hardening_fault> scan_symbols(property_source &tables, property_source &names, uint64_t size,
                                                     const elf_file_header &header, symbol_scan_request request);

}  // namespace hexquill
