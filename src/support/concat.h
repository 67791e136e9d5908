// Joining texts into newly allocated strings.
#pragma once

namespace hexquill {

// The texts up to the null pointer, one after another, in a text from
// alloc_or_die. A list that is empty (first is null) gives "".
[[gnu::sentinel]] char *concat_strings(const char *first, ...);

// Like concat_strings, with old (which may be null) in front; frees old.
[[gnu::sentinel]] char *reconcat_strings(char *old, ...);

}  // namespace hexquill
