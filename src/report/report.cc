#include "report/report.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "report/hardening_words.h"
#include "report/inventory_words.h"
#include "report/report_fields.h"
#include "support/system_error.h"
#include "support/diag.h"

namespace hexquill {

namespace {

// A reference into another archive has two member headers with the same
// fields, the thin archive's own and the one in the archive it points
// into: each of their fields says whose it is, after its name.
std::string nested_change_text(const report_change &change)
{
  std::string text = change_text(change);
  if (report_fields[change.row].id.part == field_part::member_header)
    text.insert(strlen(report_fields[change.row].field), change.in_thin_archive ? " (thin)" : " (nested)");
  return text;
}

// The object's line after its name, without its newline; empty when there
// is nothing to say about it.
std::string report_line_after_name(const object_event &event)
{
  const object_outcome &outcome = *event.outcome;
  bool nested = !event.nested_member.empty();
  std::string fields;
  for_each_changed_field(outcome, [&fields, nested](const report_change &change) {
    fields += fields.empty() ? "" : ", ";
    fields += nested ? nested_change_text(change) : change_text(change);
  });
  if (fields.empty())
    return fields;
  // What a failed object was left with: the message on standard error says why.
  if (outcome.verdict == object_verdict::failed)
    return ": failed after writing " + fields;
  return ": " + fields;
}

// The line of an object named name. A member's name may run to megabytes:
// such a name is written as it stands, not copied, when nothing in it is
// escaped. Any other line goes out whole, in one write where there is no
// buffer.
void write_line(report_output &output, std::string_view name, const std::string &after_name)
{
  constexpr size_t long_name = 64 * 1024;
  if (name.size() >= long_name && name.find('\\') == std::string_view::npos && !holds_control(name)) {
    output.write(name);
    output.write(after_name + '\n');
    return;
  }
  output.write(escaped_name(name) + after_name + '\n');
}

std::string summary_line(const run_tally &tally, const edit_request &request)
{
  write_policy writes = request.writes;
  std::string unmet;
  if (request.policies.readings_required)
    unmet = "; " + std::to_string(tally.unmet) + (tally.unmet == 1 ? " falls" : " fall") + " short of --require";
  return std::string(tool_name) + ": " + std::to_string(tally.changed) +
         (writes == write_policy::check_only ? " would change, " : " changed, ") + std::to_string(tally.unchanged) +
         " already as wanted, " + std::to_string(tally.passed_over) + " passed over, " + std::to_string(tally.failed) +
         " failed" + unmet;
}

}  // namespace

int report_stdout_failure(int errnum)
{
  fprintf(stderr, "%s: Error: Failed to write standard output: %s\n", tool_name, system_error_text(errnum).c_str());
  return 1;
}

void report_output::use_buffer(size_t size)
{
  buffer_ = std::make_unique_for_overwrite<char[]>(size);
  capacity_ = size;
  used_ = 0;
}

// As stdio does with a full buffer: every write but the last is the whole
// buffer.
void report_output::write(std::string_view text)
{
  if (capacity_ == 0) {
    send(text.data(), text.size());
    return;
  }
  while (!text.empty() && !ended_) {
    size_t room = capacity_ - used_;
    size_t n = text.size() < room ? text.size() : room;
    memcpy(buffer_.get() + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
    if (used_ == capacity_)
      flush();
  }
}

void report_output::flush()
{
  if (used_ > 0)
    send(buffer_.get(), used_);
  used_ = 0;
}

// After a stop, how much of size bytes may go out at once: a piece that a
// pipe or socket with room takes whole, or 0 when it has none.
size_t report_output::piece_without_waiting(size_t size) const
{
  struct pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
  int got = poll(&ready, 1, 0);
  if (got == 0 || (got < 0 && errno == EINTR))
    return 0;
  // An error shows in the write.
  return size < PIPE_BUF ? size : PIPE_BUF;
}

// The handlers of the stop signals do not restart a write, so one that
// waits for a reader returns when a stop arrives: interrupted, or short
// with what got through. A stop that arrived before the write is seen
// here, and nothing waits after it.
void report_output::send(const char *data, size_t size)
{
  while (size > 0 && !ended_) {
    size_t piece = stop_asked() ? piece_without_waiting(size) : size;
    if (piece == 0) {
      ended_ = true;
      return;
    }
    ssize_t n = ::write(STDOUT_FILENO, data, piece);
    if (n < 0 && errno == EINTR) {
      ended_ = stop_asked();
      continue;
    }
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      ended_ = true;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
    ended_ = static_cast<size_t>(n) < piece && stop_asked();
  }
}

int report_output::finish(int status)
{
  flush();
  int errnum = error_;
  // Interrupted, the descriptor is closed all the same.
  if (close(STDOUT_FILENO) != 0 && errnum == 0 && errno != EINTR)
    errnum = errno;
  return errnum != 0 ? report_stdout_failure(errnum) : status;
}

// The edit's messages carry names that archives bring in: one holding a
// control character is escaped as the report escapes names, so nothing
// reaches the terminal raw. Only such messages change.
void console_messages::tool_message(const char *text, size_t length)
{
  output_.flush();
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
  if (request_.reporting == report_policy::quiet || event.outcome == nullptr)
    return;
  if (request_.writes == write_policy::inventory) {
    std::string line = inventory_line(event.display_name, *event.outcome);
    if (!line.empty())
      output_.write(line + '\n');
  } else {
    std::string after_name = report_line_after_name(event);
    if (!after_name.empty())
      write_line(output_, event.display_name, after_name);
  }
  // After the object's line, each requirement it falls short of.
  each_unmet(*event.outcome, [&](hardening_key key) {
    write_line(output_, event.display_name, ": " + requirement_text(*event.outcome, request_, key));
  });
}

void text_report::run_done(const run_tally &tally, int, int)
{
  if (request_.reporting == report_policy::quiet)
    return;
  output_.write(summary_line(tally, request_) + "\n");
}

}  // namespace hexquill
