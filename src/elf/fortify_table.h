// The C library's checked functions: each __NAME_chk that the system's C
// library exports, written down once as data, so that no run reads the
// host's library to decide whether an object is fortified.
#pragma once

#include <cstddef>
#include <string_view>

namespace hexquill {

// What a symbol's name is to the fortify reading.
enum class fortify_name : unsigned char {
  other,      // neither form of a checked function
  checked,    // __NAME_chk: a call the compiler fortified
  unchecked,  // NAME, which has a checked variant: a call left unchecked
};

// The name without its version ("printf@GLIBC_2.2.5" is "printf").
fortify_name classify_fortify_name(std::string_view name);

// How many checked functions the table holds, and the longest name of
// either form, which bounds what a reader must look at of a symbol name.
size_t fortify_table_size();
inline constexpr size_t longest_fortify_name = 24;

}  // namespace hexquill
