// Program properties that a loader or linker checks: x86 feature-1 AND,
// x86 ISA needed and AArch64 feature-1 AND (their bits are named in
// elf/property_names.h). One planner finds them in an object's notes (PT_NOTE segments of an
// executable or shared object, SHT_NOTE sections of a relocatable object)
// and says which 4 bytes a request changes. It reads through a Source and
// writes nothing; the caller writes the plan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "elf/elf_header.h"
#include "elf/header_tables.h"
#include "support/field_change.h"
#include "support/result.h"

namespace hexquill {

// The order of the request's and the outcome's per-property arrays.
enum class property_kind : unsigned char { x86_feature_1, x86_isa_needed, aarch64_feature_1 };
inline constexpr size_t property_kind_count = 3;

// The bits --mark sets and --unmark clears in one program property.
struct property_masks {
  uint32_t set = 0;
  uint32_t clear = 0;
  bool find = false;  // looked for even when no bit changes, to be read

  bool operator==(const property_masks &) const = default;
};
// One entry per property, in the order of property_kind.
using property_request = std::array<property_masks, property_kind_count>;

struct property_info {
  property_kind kind;
  uint32_t type;      // pr_type
  const char *label;  // in reports and messages
  uint16_t machines[2];  // the machines that carry it; 0 for none
};

inline constexpr property_info property_table[property_kind_count] = {
    {property_kind::x86_feature_1, 0xc0000002, "x86 feature", {EM_386, EM_X86_64}},
    {property_kind::x86_isa_needed, 0xc0008002, "x86 ISA needed", {EM_386, EM_X86_64}},
    {property_kind::aarch64_feature_1, 0xc0000000, "aarch64 feature", {EM_AARCH64, 0}},
};

// A table indexed by kind must have each kind in its own row: a missing
// row would be zero-filled and read as the first kind.
constexpr bool rows_follow_kinds()
{
  for (size_t k = 0; k < property_kind_count; ++k)
    if (static_cast<size_t>(property_table[k].kind) != k || property_table[k].label == nullptr)
      return false;
  return true;
}
static_assert(rows_follow_kinds());

// Whether objects of machine can carry the property.
constexpr bool machine_carries(property_kind kind, uint16_t machine)
{
  const property_info &info = property_table[static_cast<size_t>(kind)];
  return machine != 0 && (info.machines[0] == machine || info.machines[1] == machine);
}

// What the planner found for one property.
struct planned_property {
  bool wanted = false;   // requested and carried by the object's machine
  bool present = false;  // the object has the property
  uint64_t offset = 0;   // of its 4 data bytes, from the object's start
  uint32_t before = 0;
  uint32_t after = 0;    // before with the request applied
};

struct property_plan {
  std::array<planned_property, property_kind_count> properties;
};

// The record's name for a property's field: the program property part, in
// the order of the kinds.
constexpr field_id field_of(property_kind kind)
{
  return {field_part::program_property, static_cast<unsigned char>(kind)};
}

// How notes are read. Under the x86 feature options only a zero alignment
// reads as 4 (for --mark any below 4 does), and a segment whose 64-bit size
// has its top bit set is skipped rather than refused.
enum class note_rules : unsigned char { properties, x86_feature_options };

// Plans the request for the object whose header is given: relocatable
// objects through their section table, every other type through its
// program headers. Properties the machine does not carry, or that nothing
// asks for, are not looked for.
expected<property_plan, table_fault> plan_property_edit(property_source &source, uint64_t size,
                                                           const elf_file_header &header,
                                                           const property_request &request,
                                                           note_rules rules = note_rules::properties);

// The plan's changes appended to record, placed from base, in the order of
// the kinds: each present property whose bits change, and each absent one
// a bit is to be set in (no place: nothing to write).
void record_property_changes(const property_plan &plan, byte_order order, const property_request &request,
                             uint64_t base, change_list &record);

}  // namespace hexquill
