#include "driver/json_report.h"

#include <cstdio>

#include "driver/json_text.h"
#include "driver/options.h"
#include "driver/report_fields.h"

namespace hexquill {

namespace {

void append_number(std::string &out, uint64_t value)
{
  out += std::to_string(value);
}

// "key": "text", and "key_hex": "..." when the text is not valid UTF-8.
void append_name(std::string &out, const char *key, std::string_view text)
{
  out += '"';
  out += key;
  out += "\": ";
  if (append_json_string(out, text))
    return;
  out += ", \"";
  out += key;
  out += "_hex\": \"";
  out += hex_text(text);
  out += '"';
}

// "key": {"value": N, "name": "..."}, the name only where one is known.
void append_value(std::string &out, const char *key, uint32_t value, const char *name)
{
  out += ", \"";
  out += key;
  out += "\": {\"value\": ";
  append_number(out, value);
  if (name != nullptr) {
    out += ", \"name\": ";
    append_json_string(out, name);
  }
  out += '}';
}

void append_change(std::string &out, const field_change &change)
{
  out += "{\"field\": ";
  append_json_string(out, report_fields[change.row].field);
  out += ", \"old\": ";
  if (change.old_value)
    append_number(out, *change.old_value);
  else
    out += "null";
  out += ", \"new\": ";
  append_number(out, change.new_value);
  out += ", \"old_text\": ";
  if (change.old_value)
    append_json_string(out, change.old_text);
  else
    out += "null";
  out += ", \"new_text\": ";
  append_json_string(out, change.new_text);
  out += ", \"offset\": ";
  if (change.offset)
    append_number(out, *change.offset);
  else
    out += "null";
  out += ", \"size\": ";
  append_number(out, change.size);
  out += '}';
}

}  // namespace

const char *outcome_word(const object_event &event, write_policy writes)
{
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

void json_report::object_done(const object_event &event)
{
  std::string &out = line_;
  out.clear();
  out += '{';
  append_name(out, "file", event.file);
  const object_outcome *outcome = event.outcome;
  if (event.is_member) {
    out += ", ";
    append_name(out, "member", event.member);
  }
  // A member that could not be reached has no offset to give.
  if (event.is_member && outcome != nullptr && (outcome->header_read || outcome->verdict != object_verdict::failed)) {
    out += ", \"member_offset\": ";
    append_number(out, outcome->base);
  }
  out += ", \"outcome\": ";
  append_json_string(out, outcome_word(event, request_.writes));
  if (outcome != nullptr && outcome->header_read) {
    const header_fields &h = outcome->before;
    append_value(out, "machine", h.machine, machine_keyword(h.machine));
    append_value(out, "type", h.type, type_keyword(h.type));
    append_value(out, "osabi", h.osabi, osabi_keyword(h.osabi));
    out += ", \"abiversion\": ";
    append_number(out, h.abiversion);
  }
  if (outcome != nullptr && outcome->verdict != object_verdict::failed) {
    out += ", \"changes\": [";
    bool first = true;
    for (const field_change &change : changed_fields(*outcome, request_)) {
      out += first ? "" : ", ";
      first = false;
      append_change(out, change);
    }
    out += ']';
  }
  if (outcome == nullptr || outcome->verdict == object_verdict::failed) {
    out += ", \"message\": ";
    append_json_string(out, event.message);
  }
  out += "}\n";
  fwrite(out.data(), 1, out.size(), stdout);
}

void json_report::run_done(const run_tally &tally, int exit_status)
{
  std::string out = "{\"summary\": {\"changed\": ";
  append_number(out, tally.changed);
  out += ", \"already as wanted\": ";
  append_number(out, tally.unchanged);
  out += ", \"passed over\": ";
  append_number(out, tally.passed_over);
  out += ", \"failed\": ";
  append_number(out, tally.failed);
  out += "}, \"status\": ";
  append_number(out, static_cast<uint64_t>(exit_status));
  out += "}\n";
  fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace hexquill
