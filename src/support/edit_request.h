// What the command line asked for: built once from the options, then read
// for every object. An input condition not given matches every object, and
// an output value not given leaves its field alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace hexquill {

// An object that fails an input or class test: reported as a failure, or
// passed over without a word (--ignore-unmatched).
enum class unmatched_policy { fail, pass_over };
// Whether edits are written, or only looked at (--check).
enum class write_policy { write, check_only };
// Whether each changed object gets a line on standard output (--report, and
// always with --check).
enum class report_policy { quiet, report };

// A header field's value from the command line, if given.
using field_value = std::optional<int32_t>;

// The bits --mark sets and --unmark clears in one program property.
struct property_masks {
  uint32_t set = 0;
  uint32_t clear = 0;

  bool operator==(const property_masks &) const = default;
};
// One entry per property, in the order of elf/program_property.h.
inline constexpr size_t property_kind_count = 3;
using property_request = std::array<property_masks, property_kind_count>;

struct edit_request {
  field_value input_machine;
  field_value output_machine;
  field_value input_type;
  field_value output_type;
  field_value input_osabi;
  field_value output_osabi;
  field_value input_abiversion;
  field_value output_abiversion;
  uint32_t enable_features = 0;
  uint32_t disable_features = 0;
  property_request properties{};
  unmatched_policy unmatched = unmatched_policy::fail;
  write_policy writes = write_policy::write;
  report_policy reporting = report_policy::quiet;

  bool operator==(const edit_request &) const = default;
};

// The ELF class (1 or 2) a machine needs; nothing when either will do.
std::optional<int32_t> class_for_machine(int32_t machine);

// The class --input-mach requires; nothing without it (each object is then
// held to the class of its own machine) or when either will do.
std::optional<int32_t> input_class(const edit_request &request);
// The class --output-mach requires; nothing when either will do.
std::optional<int32_t> output_class(const edit_request &request);

// Whether any output value, feature or property change was asked for.
bool change_requested(const edit_request &request);

// Whether --mark or --unmark asked for anything.
bool property_change_requested(const edit_request &request);

}  // namespace hexquill
