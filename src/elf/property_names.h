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
};

inline constexpr property_bit_name property_bit_names[] = {
    {"IBT", property_kind::x86_feature_1, 1},
    {"SHSTK", property_kind::x86_feature_1, 2},
    {"LAM_U48", property_kind::x86_feature_1, 4},
    {"LAM_U57", property_kind::x86_feature_1, 8},
    {"x86-64-baseline", property_kind::x86_isa_needed, 1},
    {"x86-64-v2", property_kind::x86_isa_needed, 2},
    {"x86-64-v3", property_kind::x86_isa_needed, 4},
    {"x86-64-v4", property_kind::x86_isa_needed, 8},
    {"BTI", property_kind::aarch64_feature_1, 1},
    {"PAC", property_kind::aarch64_feature_1, 2},
    {"GCS", property_kind::aarch64_feature_1, 4},
};

// The property and bit a name stands for, or nothing for an unknown name.
std::optional<property_bit_name> find_property_name(std::string_view text);

// The x86 feature-1 bit of a name as the x86 feature options take it (ibt,
// shstk, lam_u48, lam_u57), or nothing.
std::optional<uint32_t> find_x86_feature_bit(std::string_view text);

// BTI|PAC, x86-64-baseline|x86-64-v4, in bit order; bits without a name in
// hexadecimal; "none" for an empty mask.
std::string property_mask_text(property_kind kind, uint32_t mask);

}  // namespace hexquill
