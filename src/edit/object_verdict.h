// The verdict of one object, decided in one place from what its plans
// found and what the request asked. docs/HACKING.md gives the rules as a
// table.
#pragma once

#include <optional>

#include "edit/edit_request.h"
#include "edit/object_outcome.h"

namespace hexquill {

// What the program-property plan found.
struct property_facts {
  bool other_machine = false;  // the x86 feature options on an object of another machine
  bool wanted = false;         // the machine carries a requested property
  bool changes = false;        // a present property changes
  bool missing = false;        // a bit is to be set in an absent property
};

// What the stack-mark plan found.
struct stack_facts {
  bool reached = false;  // an executable, shared or relocatable object
  bool changes = false;  // a flag byte changes, or the absent mark asks otherwise
};

// What the member headers' plan found under --deterministic.
struct member_header_facts {
  bool planned = false;  // --deterministic planned the member's headers
  bool failed = false;   // a header is not in the archivers' form (its message given)
  bool changes = false;  // a header field changes
};

// What the steps of one object's edit came to, for the verdict.
struct object_facts {
  object_verdict header = object_verdict::failed;  // the header step's: changed, unchanged, passed over, failed
  bool failed = false;     // a later step (a plan, a write) failed after its message
  bool unreached = false;  // the x86 feature options do not reach the object
  std::optional<property_facts> properties;  // planned
  std::optional<stack_facts> stack;          // planned
  member_header_facts members;               // the member's headers
};

object_verdict decide_verdict(const object_facts &facts, const edit_request &request);

}  // namespace hexquill
