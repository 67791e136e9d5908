// What became of one object: the verdict and, for a report, the header
// fields and the feature mask before and after. The editors hand it to the
// caller's outcome sink once the object is done.
#pragma once

#include <array>
#include <cstdint>

#include "elf/elf_header.h"
#include "elf/program_property.h"

namespace hexquill {

enum class object_verdict {
  changed,      // written, or with --check would be
  unchanged,    // already as wanted
  passed_over,  // did not meet the input conditions, or not an x86 object
  failed,       // a message was reported
};

enum class feature_state {
  not_looked,  // no feature change asked for, or not an x86 executable
  found,       // the mask was read: before and after are meaningful
  absent,      // the object has no x86 feature property
};

// One program property under --mark or --unmark or the x86 feature
// options, in the order of elf/program_property.h.
struct property_outcome {
  feature_state state = feature_state::not_looked;
  uint32_t before = 0;
  uint32_t after = 0;
  uint64_t offset = 0;  // of its 4 data bytes in the file, when found
};

// The stack mark under --mark or --unmark execstack: found (before and
// after say whether the stack is executable), or absent.
struct stack_outcome {
  feature_state state = feature_state::not_looked;
  bool before = true;
  bool after = true;
  uint64_t offset = 0;  // in the file, of the first byte that changes
};

struct object_outcome {
  object_verdict verdict = object_verdict::failed;
  uint64_t base = 0;         // where the object starts in the file that holds it
  bool reached = false;      // its place was found: base is meaningful
  bool header_read = false;  // the whole header was read: before is as read
  header_fields before;  // as read, when header_read
  header_fields after;   // as the edit leaves them; before unless planned
  std::array<property_outcome, property_kind_count> properties{};
  stack_outcome stack{};
};

// Where results go: the tool's report counts them, tests look at them.
class outcome_sink {
public:
  // One object is done; name is as the messages give it.
  virtual void object_done(const char *name, const object_outcome &outcome) = 0;

protected:
  ~outcome_sink() = default;
};

}  // namespace hexquill
