// The marks: each bit that --mark and --unmark name (the program-property
// bits and the stack mark's flag bits), with its field, its machines and
// where it lives; the names as the x86 feature options take them and as
// reports print them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "elf/program_property.h"
#include "elf/stack_mark_field.h"
#include "support/field_change.h"

namespace hexquill {

// Where a mark's bit lives in an object.
enum class mark_place : unsigned char {
  property_word,  // the data word of a program property, in a note
  stack_segment,  // p_flags of the last PT_GNU_STACK of an ET_EXEC or ET_DYN object
  stack_section,  // sh_flags of each .note.GNU-stack section of an ET_REL object
};

// One bit that --mark sets and --unmark clears. Names are matched without
// regard to case; the report prints them as written here. A name in more
// than one row (execstack) stands for each of its places: which one an
// object has follows from its type.
struct property_bit_name {
  const char *name;
  field_id field;
  mark_place place;
  uint32_t bit;
  uint16_t machines[2];  // the machines whose objects carry it; none named: every machine
  // How a build asks for the bit: the way to get it into an object that
  // lacks the field, where no mark can be added in place.
  const char *build;

  constexpr bool is_property() const { return place == mark_place::property_word; }
  // The property of a property_word row: the inverse of field_of.
  constexpr property_kind kind() const
  {
    return static_cast<property_kind>(field.index);
  }
};

inline constexpr char cet_build[] = "rebuild with -fcf-protection=full";
inline constexpr char branch_protection_build[] = "rebuild with -mbranch-protection=standard";
inline constexpr char execstack_build[] =
    "assemble with -Wa,--execstack or as --execstack, or link with -Wl,-z,execstack";

inline constexpr property_bit_name property_bit_names[] = {
    {"IBT", field_of(property_kind::x86_feature_1), mark_place::property_word, 1, {EM_386, EM_X86_64}, cet_build},
    {"SHSTK", field_of(property_kind::x86_feature_1), mark_place::property_word, 2, {EM_386, EM_X86_64}, cet_build},
    {"LAM_U48", field_of(property_kind::x86_feature_1), mark_place::property_word, 4, {EM_386, EM_X86_64},
     "link with -Wl,-z,lam-u48"},
    {"LAM_U57", field_of(property_kind::x86_feature_1), mark_place::property_word, 8, {EM_386, EM_X86_64},
     "link with -Wl,-z,lam-u57"},
    {"x86-64-baseline", field_of(property_kind::x86_isa_needed), mark_place::property_word, 1, {EM_386, EM_X86_64},
     "rebuild with -mneeded, or link with -Wl,-z,x86-64-baseline"},
    {"x86-64-v2", field_of(property_kind::x86_isa_needed), mark_place::property_word, 2, {EM_386, EM_X86_64},
     "rebuild with -mneeded, or link with -Wl,-z,x86-64-v2"},
    {"x86-64-v3", field_of(property_kind::x86_isa_needed), mark_place::property_word, 4, {EM_386, EM_X86_64},
     "rebuild with -mneeded, or link with -Wl,-z,x86-64-v3"},
    {"x86-64-v4", field_of(property_kind::x86_isa_needed), mark_place::property_word, 8, {EM_386, EM_X86_64},
     "rebuild with -mneeded, or link with -Wl,-z,x86-64-v4"},
    {"BTI", field_of(property_kind::aarch64_feature_1), mark_place::property_word, 1, {EM_AARCH64, 0},
     branch_protection_build},
    {"PAC", field_of(property_kind::aarch64_feature_1), mark_place::property_word, 2, {EM_AARCH64, 0},
     branch_protection_build},
    {"GCS", field_of(property_kind::aarch64_feature_1), mark_place::property_word, 4, {EM_AARCH64, 0},
     "rebuild with -mbranch-protection=gcs"},
    // PF_X and SHF_EXECINSTR.
    {"execstack", stack_mark_field, mark_place::stack_segment, 1, {0, 0}, execstack_build},
    {"execstack", stack_mark_field, mark_place::stack_section, 4, {0, 0}, execstack_build},
};

// Each property row names the machines of its property, and each place of
// the stack mark has one row.
constexpr bool rows_agree()
{
  size_t stack_rows[3] = {};
  for (const property_bit_name &row : property_bit_names) {
    ++stack_rows[static_cast<size_t>(row.place)];
    if (!row.is_property() && row.field != stack_mark_field)
      return false;
    if (!row.is_property())
      continue;
    if (static_cast<size_t>(row.kind()) >= property_kind_count || field_of(row.kind()) != row.field)
      return false;
    const property_info &info = property_table[static_cast<size_t>(row.kind())];
    if (info.machines[0] != row.machines[0] || info.machines[1] != row.machines[1])
      return false;
  }
  return stack_rows[static_cast<size_t>(mark_place::stack_segment)] == 1 &&
         stack_rows[static_cast<size_t>(mark_place::stack_section)] == 1;
}
static_assert(rows_agree());

// The bit of the one row at place, a stack mark's.
constexpr uint32_t stack_mark_bit(mark_place place)
{
  for (const property_bit_name &row : property_bit_names)
    if (row.place == place)
      return row.bit;
  return 0;
}

// The first row of a name, or nothing for an unknown name.
std::optional<property_bit_name> find_property_name(std::string_view text);

// The x86 feature-1 bit of a name as the x86 feature options take it (ibt,
// shstk, lam_u48, lam_u57), or nothing.
std::optional<uint32_t> find_x86_feature_bit(std::string_view text);

// BTI|PAC, x86-64-baseline|x86-64-v4, in bit order; bits without a name in
// hexadecimal; "none" for an empty mask.
std::string property_mask_text(property_kind kind, uint32_t mask);

// How to build an object that lacks the property with the bits of mask:
// each bit's way once, in bit order, joined by "; ".
std::string property_build_advice(property_kind kind, uint32_t mask);

}  // namespace hexquill
