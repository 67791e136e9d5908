// What an object says of its hardening, as values read from the file
// alone: RELRO, immediate binding, PIE, the stack mark's NX, the stack
// protector, FORTIFY, the library search paths, the symbol table, text
// relocations and a writable and executable segment. Every reading that an object's
// type has no use for says so ("n/a"), apart from "no"; one that could
// not be read says unknown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "elf/elf_header.h"
#include "elf/header_tables.h"
#include "support/result.h"

namespace hexquill {

// A yes-or-no reading, or that it does not apply, or could not be made.
enum class reading : unsigned char { unknown, not_applicable, no, yes };
enum class relro_reading : unsigned char { unknown, not_applicable, no, partial, full };
enum class pie_reading : unsigned char { unknown, not_applicable, no, yes, static_pie, dso, rel };

// A search path of the dynamic section: absent (no), its text, or not
// applicable to a relocatable object.
struct search_path {
  reading present = reading::unknown;
  std::string value;  // as the dynamic string table holds it

  bool operator==(const search_path &) const = default;
};

struct hardening_reading {
  relro_reading relro = relro_reading::unknown;
  // A full claim that the layout does not keep: .got or .got.plt lies
  // outside PT_GNU_RELRO.
  bool got_outside_relro = false;
  reading bindnow = reading::unknown;
  bool no_lazy_relocations = false;  // DT_JMPREL absent: nothing binds lazily
  pie_reading pie = pie_reading::unknown;
  reading nx = reading::unknown;
  reading canary = reading::unknown;
  reading fortify_source = reading::unknown;
  uint64_t fortified = 0;     // imports of checked functions
  uint64_t fortifiable = 0;   // imports of functions with a checked form, unchecked
  search_path rpath;
  search_path runpath;
  reading symbols = reading::unknown;
  reading textrel = reading::unknown;
  reading rwx = reading::unknown;

  bool operator==(const hardening_reading &) const = default;
};

// Why a reading stopped: the tables it reads, damaged or unreadable.
enum class hardening_failure : unsigned char {
  bad_dynamic_segment,     // PT_DYNAMIC past the object's end
  unreadable_dynamic,
  unmapped_strings,        // no PT_LOAD maps DT_STRTAB's bytes from the file
  bad_string_offset,       // a DT_RPATH or DT_RUNPATH past DT_STRSZ
  unterminated_string,
  unreadable_strings,
  bad_symbol_table,        // a symbol table past the end, or of another entry size
  bad_symbol_names,        // its string table past the end, or no string table
  bad_symbol_name_offset,  // a name past its string table
  unterminated_symbol_name,
  unreadable_symbols,
};

struct hardening_fault {
  // A fault of the program or section header tables themselves.
  std::optional<table_fault> table;
  hardening_failure what = hardening_failure::bad_dynamic_segment;
  int error_number = 0;
};

}  // namespace hexquill
