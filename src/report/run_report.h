// The run's report: every object's outcome and every file's end pass
// through here, are counted once, and go on to the report writer of the
// format asked for. Messages pass through too, on their way to the
// caller's sink, so that a failed object's report can carry its message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "edit/edit_request.h"
#include "edit/object_outcome.h"
#include "support/diag.h"
#include "support/result.h"

namespace hexquill {

struct run_tally {
  uint64_t changed = 0;
  uint64_t unchanged = 0;
  uint64_t passed_over = 0;
  uint64_t failed = 0;
  uint64_t unmet = 0;  // objects short of a --require, counted besides their verdict
};

// One object done, or a file that failed before any of its objects did.
struct object_event {
  std::string_view file;          // the path as given
  std::string_view display_name;  // as messages name the object
  std::string_view member;        // inside the parentheses; empty for a file of its own
  bool is_member = false;
  const object_outcome *outcome = nullptr;  // null for a file that failed on its own
  std::string_view message;  // the last message about it, without the tool's prefix
  // The file that holds the object's bytes, where the outcome's offsets
  // count; empty when the object was not reached.
  std::string_view holder = {};
  std::string_view nested_member = {};  // a reference's member, as its archive names it
};

// Writes one format. The run calls it; it counts nothing.
class report_writer {
public:
  virtual void object_done(const object_event &event) = 0;
  // After the last object; status is the run's exit status, or the
  // shell's status for the stop signal (128 + its number) that ended the
  // run, which stop_signal then gives; 0 when none did.
  virtual void run_done(const run_tally &tally, int exit_status, int stop_signal) = 0;

protected:
  ~report_writer() = default;
};

class run_report final : public diag_sink, public outcome_sink {
public:
  run_report(diag_sink &messages, report_writer &writer) : messages_(messages), writer_(writer) {}

  void tool_message(const char *text, size_t length) override;
  void plain_message(const char *text, size_t length) override;
  void object_done(const object_name &name, const object_outcome &outcome) override;

  // A file argument or listed name begins; path lives until file_done.
  void file_started(const char *path);
  // It ended with status; a failure that no object accounts for (an
  // unreadable file, a damaged archive) counts as one, and is reported.
  void file_done(status file_status);
  // After the last file, with the run's exit status, and the number of
  // the stop signal that ended the run (0 for none), whose status then
  // replaces it.
  void run_done(int exit_status, int stop_signal = 0)
  {
    writer_.run_done(tally_, stop_signal != 0 ? 128 + stop_signal : exit_status, stop_signal);
  }
  const run_tally &tally() const { return tally_; }

private:
  diag_sink &messages_;
  report_writer &writer_;
  run_tally tally_;
  uint64_t failed_before_file_ = 0;
  std::string_view file_;  // not copied: a listed name may be very long
  std::string last_message_;
};

// A stop signal's name as the reports give it, "SIGTERM"; "SIG" and the
// number for one that the tool does not catch.
std::string stop_signal_name(int signal_number);

// The run's exit status from its tally: 1 when anything failed; with
// --check, 2 when anything would change; 2 when an object falls short of
// a --require; else 0.
int run_status(const run_tally &tally, write_policy writes);

// The outcome's word in the machine-read formats.
const char *outcome_word(const object_event &event, write_policy writes);

}  // namespace hexquill
