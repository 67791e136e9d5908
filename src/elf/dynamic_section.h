// The program headers and the dynamic section, as the hardening readings
// need them: which segments there are (PT_INTERP, PT_DYNAMIC,
// PT_GNU_RELRO, a writable and executable PT_LOAD), the dynamic tags that
// bind immediately, mark a PIE or text relocations, and the search paths,
// whose strings are found through DT_STRTAB and the PT_LOAD that maps it.
#pragma once

#include <cstdint>

#include "elf/elf_header.h"
#include "elf/hardening_reading.h"
#include "elf/header_tables.h"
#include "support/result.h"

namespace hexquill {

struct dynamic_facts {
  bool interpreter = false;    // PT_INTERP
  bool dynamic = false;        // PT_DYNAMIC
  bool relro_segment = false;  // PT_GNU_RELRO
  uint64_t relro_start = 0;    // its addresses, [start, end)
  uint64_t relro_end = 0;
  bool writable_executable = false;  // a PT_LOAD both writable and executable
  bool bind_now = false;  // DT_BIND_NOW, DF_BIND_NOW or DF_1_NOW
  bool pie_flag = false;  // DF_1_PIE
  bool textrel = false;   // DT_TEXTREL or DF_TEXTREL
  bool jmprel = false;    // DT_JMPREL: relocations that may bind lazily
  search_path rpath;      // yes or no, with its text
  search_path runpath;
};

// Reads the object of size bytes through source. The dynamic section is
// read a bounded run of entries at a time, up to DT_NULL or its end.
expected<dynamic_facts, hardening_fault> read_dynamic(property_source &source, uint64_t size,
                                                      const elf_file_header &header);

}  // namespace hexquill
