// The report of --report and --check: one line per object that changed (or
// would change), then a summary. The format is stable, for scripts:
//   NAME: FIELD OLD -> NEW[, FIELD OLD -> NEW]...
// with FIELD one of e_machine, e_type, EI_OSABI, EI_ABIVERSION, "x86 feature",
// "x86 ISA needed", "aarch64 feature" in that order, or "FIELD property
// absent, wanted BITS" for a property that a mark cannot reach; and a
// summary line
//   hexquill: N changed, N already as wanted, N passed over, N failed
// ("would change" with --check). With no change asked the run is an
// inventory, whose lines report/inventory_words.h gives.
#pragma once

#include <csignal>
#include <cstddef>
#include <memory>
#include <string_view>

#include "report/run_report.h"
#include "edit/edit_request.h"
#include "support/diag.h"

namespace hexquill {

// "Failed to write standard output: <reason>" on standard error; returns 1.
int report_stdout_failure(int errnum);

// Standard output as the report writes it, with write(2) and a buffer of
// its own: stdio would repeat a write that a stop signal cut short and
// wait again, or drop the rest of its buffer and write on after the gap.
// Here a write that returns short or interrupted after a stop ends the
// output for good, so what the reader got is a prefix of the whole. Once
// a stop has arrived, nothing waits for the reader either: each piece goes
// out only when the output can take it at once. The first failed write
// ends the output too; finish reports it.
class report_output {
public:
  explicit report_output(const volatile sig_atomic_t *stop) : stop_(stop) {}

  // Gathers what is written into writes of size bytes. Without a buffer
  // (a terminal, which keeps its lines as they come) each text goes out as
  // it is written.
  void use_buffer(size_t size);
  void write(std::string_view text);
  void flush();
  // Flushes and closes standard output: status, or 1 after the message of
  // a failed write or close. Output cut by a stop is no failure.
  int finish(int status);

private:
  bool stop_asked() const { return stop_ != nullptr && *stop_ != 0; }
  size_t piece_without_waiting(size_t size) const;
  void send(const char *data, size_t size);

  const volatile sig_atomic_t *stop_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  bool ended_ = false;  // nothing more is written
  int error_ = 0;       // the errno of the write that failed
};

// Messages to standard error, from the first option on. A tool message
// first flushes the report, so that both streams keep their order on a
// terminal.
class console_messages final : public diag_sink {
public:
  explicit console_messages(report_output &output) : output_(output) {}
  void tool_message(const char *text, size_t length) override;
  void plain_message(const char *text, size_t length) override;

private:
  report_output &output_;
};

// The text report: each object's line, when the request reports, and the
// summary, on standard output.
class text_report final : public report_writer {
public:
  text_report(const edit_request &request, report_output &output) : request_(request), output_(output) {}
  void object_done(const object_event &event) override;
  void run_done(const run_tally &tally, int exit_status, int stop_signal) override;

private:
  const edit_request &request_;
  report_output &output_;
};

}  // namespace hexquill
