// What the command line asked for: built once from the options, then read
// for every object. -1 means "not given": an input condition at -1 matches
// every object and an output value at -1 leaves its field alone.
#pragma once

#include <cstdint>

namespace hexquill {

// An object that fails an input or class test: reported as a failure, or
// passed over without a word (--ignore-unmatched).
enum class unmatched_policy { fail, pass_over };
// Whether edits are written, or only looked at (--check).
enum class write_policy { write, check_only };
// Whether each changed object gets a line on standard output (--report, and
// always with --check).
enum class report_policy { quiet, report };

struct edit_request {
  int32_t input_machine = -1;
  int32_t output_machine = -1;
  int32_t input_type = -1;
  int32_t output_type = -1;
  int32_t input_osabi = -1;
  int32_t output_osabi = -1;
  int32_t input_abiversion = -1;
  int32_t output_abiversion = -1;
  uint32_t enable_features = 0;
  uint32_t disable_features = 0;
  unmatched_policy unmatched = unmatched_policy::fail;
  write_policy writes = write_policy::write;
  report_policy reporting = report_policy::quiet;

  bool operator==(const edit_request &) const = default;
};

// The ELF class a machine needs: 1 or 2, or 3 for either.
int32_t class_for_machine(int32_t machine);

// The class --input-mach requires, or -1 without it (each object is then
// held to the class of its own machine).
int32_t input_class(const edit_request &request);
// The class --output-mach requires; 3 (either) without it.
int32_t output_class(const edit_request &request);

// Whether any output value or feature change was asked for.
bool change_requested(const edit_request &request);

}  // namespace hexquill
