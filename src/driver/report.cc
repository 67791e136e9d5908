#include "driver/report.h"

#include <algorithm>

#include "driver/options.h"
#include "driver/property_edit.h"
#include "support/diag.h"

namespace hexquill {

namespace {

std::string number_text(uint64_t value)
{
  return std::to_string(value);
}

std::string keyword_or_number(const char *keyword, uint32_t value)
{
  return keyword != nullptr ? std::string(keyword) : number_text(value);
}

// The x86 feature options' bits carry the same names as the property's.
std::string mask_text(uint32_t mask)
{
  return property_mask_text(property_kind::x86_feature_1, mask);
}

std::string yes_no(bool value)
{
  return value ? "yes" : "no";
}

void add_field(std::string &line, const char *field, const std::string &before, const std::string &after)
{
  line += line.empty() ? "" : ", ";
  line += field;
  line += ' ';
  line += before;
  line += " -> ";
  line += after;
}

}  // namespace

std::string report_line(const char *name, const object_outcome &outcome, const edit_request &request)
{
  std::string fields;
  const header_fields &old = outcome.before;
  const header_fields &now = outcome.after;
  if (old.machine != now.machine)
    add_field(fields, "e_machine", keyword_or_number(machine_keyword(old.machine), old.machine),
              keyword_or_number(machine_keyword(now.machine), now.machine));
  if (old.type != now.type)
    add_field(fields, "e_type", keyword_or_number(type_keyword(old.type), old.type),
              keyword_or_number(type_keyword(now.type), now.type));
  if (old.osabi != now.osabi)
    add_field(fields, "EI_OSABI", keyword_or_number(osabi_report_name(old.osabi), old.osabi),
              keyword_or_number(osabi_report_name(now.osabi), now.osabi));
  if (old.abiversion != now.abiversion)
    add_field(fields, "EI_ABIVERSION", number_text(old.abiversion), number_text(now.abiversion));
  if (outcome.features == feature_state::found && outcome.features_before != outcome.features_after)
    add_field(fields, "x86 feature", mask_text(outcome.features_before), mask_text(outcome.features_after));
  // Without the property no bit can be set in place, yet the object lacks it.
  if (outcome.features == feature_state::absent && request.enable_features != 0) {
    fields += fields.empty() ? "" : ", ";
    fields += "x86 feature property absent, wanted " + mask_text(request.enable_features);
  }
  for (size_t k = 0; k < property_kind_count; ++k) {
    const property_outcome &p = outcome.properties[k];
    auto kind = static_cast<property_kind>(k);
    const char *label = property_table[k].label;
    if (p.state == feature_state::found && p.before != p.after)
      add_field(fields, label, property_mask_text(kind, p.before), property_mask_text(kind, p.after));
    if (p.state == feature_state::absent && request.properties[k].set != 0) {
      fields += fields.empty() ? "" : ", ";
      fields += label;
      fields += " property absent, wanted " + property_mask_text(kind, request.properties[k].set);
    }
  }
  const stack_outcome &stack = outcome.stack;
  if (stack.state == feature_state::found && stack.before != stack.after)
    add_field(fields, "execstack", yes_no(stack.before), yes_no(stack.after));
  if (stack.state == feature_state::absent && request.execstack == false) {
    fields += fields.empty() ? "" : ", ";
    fields += "execstack mark absent, wanted no";
  }
  if (fields.empty())
    return fields;
  return escaped_name(name) + ": " + fields;
}

std::string summary_line(const run_tally &tally, write_policy writes)
{
  return std::string(tool_name) + ": " + number_text(tally.changed) +
         (writes == write_policy::check_only ? " would change, " : " changed, ") + number_text(tally.unchanged) +
         " already as wanted, " + number_text(tally.passed_over) + " passed over, " + number_text(tally.failed) +
         " failed";
}

namespace {

bool is_control(char c)
{
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace

// The edit's messages carry names that archives bring in: one holding a
// control character is escaped as the report escapes names, so nothing
// reaches the terminal raw. Only such messages change.
void console_sink::tool_message(const char *text, size_t length)
{
  fflush(stdout);
  size_t body = length > 0 && text[length - 1] == '\n' ? length - 1 : length;
  if (std::none_of(text, text + body, is_control)) {
    fwrite(text, 1, length, stderr);
    return;
  }
  std::string escaped = escaped_name(std::string_view(text, body));
  escaped.append(text + body, length - body);
  fwrite(escaped.data(), 1, escaped.size(), stderr);
}

void console_sink::plain_message(const char *text, size_t length)
{
  fwrite(text, 1, length, stderr);
}

void console_sink::object_done(const char *name, const object_outcome &outcome)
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
    return;
  }
  if (request_.reporting == report_policy::quiet)
    return;
  std::string line = report_line(name, outcome, request_);
  if (!line.empty()) {
    line += '\n';
    fwrite(line.data(), 1, line.size(), stdout);
  }
}

void console_sink::file_done(status file_status)
{
  if (file_status != status::ok && tally_.failed == failed_before_file_)
    ++tally_.failed;
  failed_before_file_ = tally_.failed;
}

int run_status(const run_tally &tally, write_policy writes)
{
  if (tally.failed != 0)
    return 1;
  return writes == write_policy::check_only && tally.changed != 0 ? 2 : 0;
}

}  // namespace hexquill
