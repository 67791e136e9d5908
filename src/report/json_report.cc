#include "report/json_report.h"

#include <cstdio>

#include "report/json_text.h"
#include "report/report_fields.h"
#include "elf/header_keywords.h"

namespace hexquill {

namespace {

// "key": "text", and "key_hex": "..." when the text is not valid UTF-8.
void append_name(std::string &out, const char *key, std::string_view text)
{
  out += '"';
  out += key;
  out += "\": ";
  if (append_json_string(out, text))
    return;
  append_key(out, (std::string(key) + "_hex").c_str());
  out += '"';
  out += hex_text(text);
  out += '"';
}

// "key": {"value": N, "name": "..."}, the name only where one is known.
void append_value(std::string &out, const char *key, uint32_t value, const char *name)
{
  append_key(out, key);
  out += "{\"value\": ";
  out += std::to_string(value);
  if (name != nullptr) {
    out += ", \"name\": ";
    append_json_string(out, name);
  }
  out += '}';
}

void append_change(std::string &out, const report_change &change)
{
  out += "{\"field\": ";
  append_json_string(out, report_fields[change.row].field);
  append_key_number(out, "old", change.old_value);
  append_key_number(out, "new", change.new_value);
  append_key(out, "old_text");
  if (change.old_value)
    append_json_string(out, change.old_text);
  else
    out += "null";
  append_key(out, "new_text");
  append_json_string(out, change.new_text);
  append_key_number(out, "offset", change.offset);
  append_key_number(out, "size", change.size);
  // Only a thin archive's own member header lies apart from its object.
  if (change.in_thin_archive)
    out += ", \"in_thin_archive\": true";
  out += '}';
}

}  // namespace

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
  if (event.is_member && outcome != nullptr && outcome->reached) {
    append_key_number(out, "member_offset", outcome->base);
  }
  append_key(out, "outcome");
  append_json_string(out, outcome_word(event, request_.writes));
  if (outcome != nullptr && outcome->header_read) {
    const header_fields &h = outcome->before;
    append_value(out, "machine", h.machine, machine_keyword(h.machine));
    append_value(out, "type", h.type, type_keyword(h.type));
    append_value(out, "osabi", h.osabi, osabi_keyword(h.osabi));
    append_key_number(out, "abiversion", h.abiversion);
  }
  // A failed object lists what it left written, when anything.
  if (outcome != nullptr && (outcome->verdict != object_verdict::failed || outcome->wrote_any())) {
    append_key(out, "changes");
    out += '[';
    bool first = true;
    for (const report_change &change : changed_fields(*outcome)) {
      out += first ? "" : ", ";
      first = false;
      append_change(out, change);
    }
    out += ']';
  }
  if (outcome == nullptr || outcome->verdict == object_verdict::failed) {
    append_key(out, "message");
    append_json_string(out, event.message);
  }
  out += "}\n";
  output_.write(out);
}

void json_report::run_done(const run_tally &tally, int exit_status, int stop_signal)
{
  std::string out = "{\"summary\": {\"changed\": " + std::to_string(tally.changed);
  append_key_number(out, "already as wanted", tally.unchanged);
  append_key_number(out, "passed over", tally.passed_over);
  append_key_number(out, "failed", tally.failed);
  out += '}';
  append_key_number(out, "status", static_cast<uint64_t>(exit_status));
  if (stop_signal != 0) {
    append_key(out, "signal");
    append_json_string(out, stop_signal_name(stop_signal));
  }
  out += "}\n";
  output_.write(out);
}

}  // namespace hexquill
