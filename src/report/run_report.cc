/*
 * Counts each outcome and passes it to the report writer, pairing failures with the latest tool
 * message. Messages go to the caller's sink first, and the body of a tool message is kept until an
 * object or file ends. The order of calls matters: a failure's message must arrive before its
 * object_done or file_done, which then clears it. The tally finally decides the exit status.
 */
#include "report/run_report.h"

#include <csignal>
#include <cstring>

namespace hexquill {

namespace {

// A tool message as printed, less its "<tool>: Error: " and newline.
std::string_view message_body(std::string_view text)
{
  // The prefix goes only when the first ": Error: " directly follows the tool's name; one further
  // along belongs to the message and stays.
  size_t colon = text.find(": Error: ");
  if (text.starts_with(tool_name) && colon == std::strlen(tool_name))
    text.remove_prefix(colon + std::strlen(": Error: "));
  if (text.ends_with('\n'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

void run_report::tool_message(const char *text, size_t length)
{
  messages_.tool_message(text, length);
  last_message_ = message_text(message_body({text, length}));
}

void run_report::plain_message(const char *text, size_t length)
{
  messages_.plain_message(text, length);
}

void run_report::object_done(const object_name &name, const object_outcome &outcome)
{
  switch (outcome.verdict) {
  case object_verdict::changed:
    ++tally_.changed;
    break;
  case object_verdict::unchanged:
    ++tally_.unchanged;
    break;
  case object_verdict::passed_over:
    ++tally_.passed_over;
    break;
  case object_verdict::failed:
    ++tally_.failed;
    break;
  }
  if (outcome.unmet != 0)
    ++tally_.unmet;
  object_event event{name.file, name.display, name.member, name.in_archive, &outcome, {}, name.holder,
                     name.nested_member};
  // The event only views last_message_, so the text is cleared after the writer returns.
  if (outcome.verdict == object_verdict::failed)
    event.message = last_message_;
  writer_.object_done(event);
  last_message_.clear();
}

void run_report::file_started(const char *path)
{
  file_ = path;
  last_message_.clear();
}

void run_report::file_done(status file_status)
{
  // An unchanged count means that no object explains the failure: with 3 failed before the file
  // and 3 after, the file itself becomes the fourth; with 4 after, nothing is added.
  if (file_status != status::ok && tally_.failed == failed_before_file_) {
    ++tally_.failed;
    writer_.object_done({file_, file_, {}, false, nullptr, last_message_, {}, {}});
  }
  failed_before_file_ = tally_.failed;
  last_message_.clear();
}

std::string stop_signal_name(int signal_number)
{
  switch (signal_number) {
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  case SIGQUIT:
    return "SIGQUIT";
  default:
    return "SIG" + std::to_string(signal_number);
  }
}

int run_status(const run_tally &tally, write_policy writes)
{
  // Failure outranks the rest: one failed object and three unmet give 1, not 2.
  if (tally.failed != 0)
    return 1;
  if (tally.unmet != 0)
    return 2;
  return writes == write_policy::check_only && tally.changed != 0 ? 2 : 0;
}

const char *outcome_word(const object_event &event, write_policy writes)
{
  // Tested first, as a file that failed on its own has no verdict to read.
  if (event.outcome == nullptr)
    return "failed";
  switch (event.outcome->verdict) {
  case object_verdict::changed:
    return writes == write_policy::check_only ? "would change" : "changed";
  case object_verdict::unchanged:
    return "already as wanted";
  case object_verdict::passed_over:
    return "passed over";
  case object_verdict::failed:
    break;
  }
  return "failed";
}

}  // namespace hexquill
