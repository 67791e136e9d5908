// Which field a change is of: the part of a file it lies in, and its place
// in that part's own list. The list belongs to the layer that plans the
// part (the ELF header's fields, the program properties and the stack mark
// to elf/, a member header's to archive/), so a new field of a known part
// changes nothing here; the reports' table of fields has a row for each.
#pragma once

#include <cstddef>

namespace hexquill {

// In the order of the SARIF log's rules (the text and JSON lines give a
// member header's fields first, as the file holds them). The hardening readings are fields
// the tool reports and never writes: no planner changes one.
enum class field_part : unsigned char { elf_header, program_property, stack_mark, member_header, hardening };
inline constexpr size_t field_part_count = 5;

struct field_id {
  field_part part = field_part::elf_header;
  unsigned char index = 0;  // in the part's list

  bool operator==(const field_id &) const = default;
};

}  // namespace hexquill
