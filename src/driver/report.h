// The report of --report and --check: one line per object that changed (or
// would change), then a summary. The format is stable, for scripts:
//   NAME: FIELD OLD -> NEW[, FIELD OLD -> NEW]...
// with FIELD one of e_machine, e_type, EI_OSABI, EI_ABIVERSION, "x86 feature",
// "x86 ISA needed", "aarch64 feature" in that order, or "FIELD property
// absent, wanted BITS" for a property that a mark cannot reach; and a
// summary line
//   hexquill: N changed, N already as wanted, N passed over, N failed
// ("would change" with --check).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "support/diag.h"
#include "edit/edit_request.h"
#include "edit/object_outcome.h"
#include "support/result.h"

namespace hexquill {

// The object's line without its newline; empty when there is nothing to
// say about it.
std::string report_line(const char *name, const object_outcome &outcome, const edit_request &request);

struct run_tally {
  uint64_t changed = 0;
  uint64_t unchanged = 0;
  uint64_t passed_over = 0;
  uint64_t failed = 0;
};

std::string summary_line(const run_tally &tally, write_policy writes);

// Messages to standard error; each object's line, when the request reports,
// to standard output; counts every object for the summary.
class console_sink final : public diag_sink, public outcome_sink {
public:
  explicit console_sink(const edit_request &request) : request_(request) {}
  void tool_message(const char *text, size_t length) override;
  void plain_message(const char *text, size_t length) override;
  void object_done(const char *name, const object_outcome &outcome) override;

  // A file ended with status; a failure that no object accounts for (an
  // unreadable file, a damaged archive) counts as one.
  void file_done(status file_status);
  const run_tally &tally() const { return tally_; }

private:
  const edit_request &request_;
  run_tally tally_;
  uint64_t failed_before_file_ = 0;
};

// The run's exit status from its tally: 1 when anything failed; with
// --check, 2 when anything would change; else 0.
int run_status(const run_tally &tally, write_policy writes);

}  // namespace hexquill
