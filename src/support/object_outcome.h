// What became of one object: the verdict and, for a report, the header
// fields and the feature mask before and after. The editors hand it to the
// caller's sink once the object is done.
#pragma once

#include <array>
#include <cstdint>

namespace hexquill {

enum class object_verdict {
  changed,      // written, or with --check would be
  unchanged,    // already as wanted
  passed_over,  // did not meet the input conditions, or not an x86 object
  failed,       // a message was reported
};

// The four fields this tool edits, each zero-extended.
struct header_fields {
  uint16_t machine = 0;
  uint16_t type = 0;
  uint8_t osabi = 0;
  uint8_t abiversion = 0;

  bool operator==(const header_fields &) const = default;
};

enum class feature_state {
  not_looked,  // no feature change asked for, or not an x86 executable
  found,       // the mask was read: before and after are meaningful
  absent,      // the object has no x86 feature property
};

// One program property under --mark or --unmark, in the order of
// elf/program_property.h.
struct property_outcome {
  feature_state state = feature_state::not_looked;
  uint32_t before = 0;
  uint32_t after = 0;
};

struct object_outcome {
  object_verdict verdict = object_verdict::failed;
  header_fields before;  // meaningful unless failed or passed over
  header_fields after;
  feature_state features = feature_state::not_looked;
  uint32_t features_before = 0;
  uint32_t features_after = 0;
  std::array<property_outcome, 3> properties{};
};

}  // namespace hexquill
