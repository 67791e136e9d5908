// --report=sarif: one SARIF 2.1.0 log on standard output, written as the
// run goes: the tool and its rules first, one result per object that
// changed (or would) and per failure, the invocation last.
#pragma once

#include <string>

#include "report/report.h"
#include "report/run_report.h"
#include "edit/edit_request.h"

namespace hexquill {

class sarif_report final : public report_writer {
public:
  sarif_report(const edit_request &request, report_output &output) : request_(request), output_(output) {}
  void object_done(const object_event &event) override;
  void run_done(const run_tally &tally, int exit_status, int stop_signal) override;

private:
  void begin();

  const edit_request &request_;
  report_output &output_;
  bool begun_ = false;
  bool first_result_ = true;
  std::string text_;  // reused, so that a long run allocates once
};

}  // namespace hexquill
