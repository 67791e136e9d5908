#include "driver/report.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "driver/options.h"
#include "driver/report_fields.h"
#include "support/diag.h"

namespace hexquill {

namespace {

// The object's line without its newline; empty when there is nothing to
// say about it.
std::string report_line(std::string_view name, const object_outcome &outcome, const edit_request &request)
{
  std::string fields;
  for (const field_change &change : changed_fields(outcome, request)) {
    fields += fields.empty() ? "" : ", ";
    fields += change_text(change);
  }
  if (fields.empty())
    return fields;
  return escaped_name(name) + ": " + fields;
}

std::string summary_line(const run_tally &tally, write_policy writes)
{
  return std::string(tool_name) + ": " + std::to_string(tally.changed) +
         (writes == write_policy::check_only ? " would change, " : " changed, ") + std::to_string(tally.unchanged) +
         " already as wanted, " + std::to_string(tally.passed_over) + " passed over, " + std::to_string(tally.failed) +
         " failed";
}

}  // namespace

// The edit's messages carry names that archives bring in: one holding a
// control character is escaped as the report escapes names, so nothing
// reaches the terminal raw. Only such messages change.
void console_messages::tool_message(const char *text, size_t length)
{
  fflush(stdout);
  size_t body = length > 0 && text[length - 1] == '\n' ? length - 1 : length;
  if (!holds_control(std::string_view(text, body))) {
    fwrite(text, 1, length, stderr);
    return;
  }
  std::string escaped = message_text(std::string_view(text, body));
  escaped.append(text + body, length - body);
  fwrite(escaped.data(), 1, escaped.size(), stderr);
}

void console_messages::plain_message(const char *text, size_t length)
{
  fwrite(text, 1, length, stderr);
}

void text_report::object_done(const object_event &event)
{
  if (request_.reporting == report_policy::quiet || event.outcome == nullptr ||
      event.outcome->verdict == object_verdict::failed)
    return;
  std::string line = report_line(event.display_name, *event.outcome, request_);
  if (!line.empty()) {
    line += '\n';
    fwrite(line.data(), 1, line.size(), stdout);
  }
}

void text_report::run_done(const run_tally &tally, int)
{
  if (request_.reporting == report_policy::quiet)
    return;
  std::string summary = summary_line(tally, request_.writes) + "\n";
  fwrite(summary.data(), 1, summary.size(), stdout);
}

}  // namespace hexquill
