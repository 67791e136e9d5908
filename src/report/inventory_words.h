// The inventory's words for one object: its header fields and each mark it
// carries, as the text report prints them on one line,
//   NAME: MACHINE TYPE OSABI ABIVERSION[; MARK WORDS]...
// with MARK "x86 feature", "x86 ISA needed" or "aarch64 feature" for each
// property the machine carries (WORDS its bits, or "absent") and
// "execstack" for an object that has a stack mark (WORDS yes or no, or
// "absent (yes)" with what its absence means on the machine); and as the
// JSON report's "marks".
#pragma once

#include <string>
#include <string_view>

#include "edit/object_outcome.h"
#include "report/json_writer.h"

namespace hexquill {

// The object's line without its newline; empty for an object whose marks
// were not read.
std::string inventory_line(std::string_view name, const object_outcome &outcome);

// "marks": {...}: each mark the object can carry, as {"value", "bits" (a
// property's, by name), "text", "offset", "size"} or null when absent, and
// "execstack if absent".
// Nothing for an object whose marks were not read.
void write_marks(json_writer &json, const object_outcome &outcome);

}  // namespace hexquill
