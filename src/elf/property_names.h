// The names of program-property bits, as --mark, --unmark and the x86
// feature options take them and as reports print them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "elf/program_property.h"

namespace hexquill {

// Matched without regard to case; the report prints them as written here.
struct property_bit_name {
  const char *name;
  property_kind kind;
  uint32_t bit;
  // How a build asks for the bit: the way to get it into an object that
  // lacks the property, where no mark can be added in place.
  const char *build;
};

inline constexpr char cet_build[] = "rebuild with -fcf-protection=full";
inline constexpr char branch_protection_build[] = "rebuild with -mbranch-protection=standard";

inline constexpr property_bit_name property_bit_names[] = {
    {"IBT", property_kind::x86_feature_1, 1, cet_build},
    {"SHSTK", property_kind::x86_feature_1, 2, cet_build},
    {"LAM_U48", property_kind::x86_feature_1, 4, "link with -Wl,-z,lam-u48"},
    {"LAM_U57", property_kind::x86_feature_1, 8, "link with -Wl,-z,lam-u57"},
    {"x86-64-baseline", property_kind::x86_isa_needed, 1,
     "rebuild with -mneeded, or link with -Wl,-z,x86-64-baseline"},
    {"x86-64-v2", property_kind::x86_isa_needed, 2, "rebuild with -mneeded, or link with -Wl,-z,x86-64-v2"},
    {"x86-64-v3", property_kind::x86_isa_needed, 4, "rebuild with -mneeded, or link with -Wl,-z,x86-64-v3"},
    {"x86-64-v4", property_kind::x86_isa_needed, 8, "rebuild with -mneeded, or link with -Wl,-z,x86-64-v4"},
    {"BTI", property_kind::aarch64_feature_1, 1, branch_protection_build},
    {"PAC", property_kind::aarch64_feature_1, 2, branch_protection_build},
    {"GCS", property_kind::aarch64_feature_1, 4, "rebuild with -mbranch-protection=gcs"},
};

// The property and bit a name stands for, or nothing for an unknown name.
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
