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

#include "driver/run_report.h"
#include "edit/edit_request.h"
#include "support/diag.h"

namespace hexquill {

// Messages to standard error, from the first option on. A tool message
// first flushes standard output, so that both streams keep their order on
// a terminal.
class console_messages final : public diag_sink {
public:
  void tool_message(const char *text, size_t length) override;
  void plain_message(const char *text, size_t length) override;
};

// The text report: each object's line, when the request reports, and the
// summary, on standard output.
class text_report final : public report_writer {
public:
  explicit text_report(const edit_request &request) : request_(request) {}
  void object_done(const object_event &event) override;
  void run_done(const run_tally &tally, int exit_status) override;

private:
  const edit_request &request_;
};

}  // namespace hexquill
