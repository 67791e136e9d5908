// The stack mark's field in the record: one field, whether its flag lies
// in a program header or in sections (elf/stack_mark.h plans it).
#pragma once

#include <cstddef>

#include "support/field_id.h"

namespace hexquill {

inline constexpr field_id stack_mark_field = {field_part::stack_mark, 0};
inline constexpr size_t stack_mark_field_count = 1;

}  // namespace hexquill
