// --report=json: JSON Lines on standard output, one object per line as
// each object is done, then one summary line.
#pragma once

#include <string>

#include "report/json_writer.h"
#include "report/report.h"
#include "report/run_report.h"
#include "edit/edit_request.h"

namespace hexquill {

// A line goes out whole, but for a long name, which is escaped straight
// into the output in pieces.
class json_report final : public report_writer, private json_spill {
public:
  json_report(const edit_request &request, report_output &output) : request_(request), output_(output) {}
  void object_done(const object_event &event) override;
  void run_done(const run_tally &tally, int exit_status, int stop_signal) override;

private:
  void spill(std::string &text) override;

  const edit_request &request_;
  report_output &output_;
  std::string line_;  // reused, so that a long run allocates once
};

}  // namespace hexquill
