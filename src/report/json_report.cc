#include "report/json_report.h"

#include "report/hardening_words.h"
#include "report/inventory_words.h"
#include "report/json_text.h"
#include "report/json_writer.h"
#include "report/report_fields.h"
#include "elf/header_keywords.h"

namespace hexquill {

namespace {

// "key": "text", and "key_hex": "..." when the text is not valid UTF-8.
void write_name(json_writer &json, const char *key, std::string_view text)
{
  json.key(key);
  if (json.string(text))
    return;
  json.key(std::string(key) + "_hex");
  json.hex_string(text);
}

// "key": {"value": N, "name": "..."}, the name only where one is known.
void write_value(json_writer &json, const char *key, uint32_t value, const char *name)
{
  json.key(key);
  json.begin_object();
  json.member_number("value", value);
  if (name != nullptr)
    json.member("name", name);
  json.end_object();
}

void write_change(json_writer &json, const report_change &change)
{
  json.begin_object();
  json.member("field", report_fields[change.row].field);
  json.member_number("old", change.old_value);
  json.member_number("new", change.new_value);
  json.key("old_text");
  if (change.old_value)
    json.string(change.old_text);
  else
    json.null();
  json.member("new_text", change.new_text);
  json.member_number("offset", change.offset);
  json.member_number("size", change.size);
  // Only a thin archive's own member header lies apart from its object.
  if (change.in_thin_archive) {
    json.key("in_thin_archive");
    json.boolean(true);
  }
  // A write cut inside the field: the file holds neither old nor new.
  if (change.partly_written) {
    json.key("partly_written");
    json.boolean(true);
    json.member("held_text", change.held_text);
  }
  json.end_object();
}

// "unmet": each requirement the object falls short of, under --require.
void write_requirements_of(json_writer &json, const object_outcome &outcome, const edit_request &request)
{
  if (!request.policies.readings_required || !outcome.hardening)
    return;
  json.key("unmet");
  json.begin_array();
  each_unmet(outcome, [&](hardening_key key) {
    json.begin_object();
    json.member("name", field_row(field_of(key)).field);
    json.member("has", reading_text(*outcome.hardening, key));
    json.member("wanted", request.required[static_cast<size_t>(key)].value_or(""));
    json.member("text", requirement_text(outcome, request, key));
    json.end_object();
  });
  json.end_array();
}

void write_header(json_writer &json, const header_fields &h)
{
  write_value(json, "machine", h.machine, machine_keyword(h.machine));
  write_value(json, "type", h.type, type_keyword(h.type));
  write_value(json, "osabi", h.osabi, osabi_keyword(h.osabi));
  json.member_number("abiversion", h.abiversion);
}

}  // namespace

void json_report::spill(std::string &text)
{
  output_.write(text);
  text.clear();
}

void json_report::object_done(const object_event &event)
{
  line_.clear();
  json_writer json(line_, this);
  json.begin_object();
  write_name(json, "file", event.file);
  const object_outcome *outcome = event.outcome;
  if (event.is_member)
    write_name(json, "member", event.member);
  // The offsets count in the file that holds the bytes: named when it is
  // another (a thin member's own file, the archive a reference points into).
  if (!event.holder.empty() && event.holder != event.file)
    write_name(json, "holder", event.holder);
  // A member that could not be reached has no offset to give.
  if (event.is_member && outcome != nullptr && outcome->reached)
    json.member_number("member_offset", outcome->base);
  json.member("outcome", outcome_word(event, request_.writes));
  if (outcome != nullptr && outcome->header_read)
    write_header(json, outcome->before);
  // A failed object lists what it left written, when anything.
  if (outcome != nullptr && (outcome->verdict != object_verdict::failed || outcome->wrote_any())) {
    json.key("changes");
    json.begin_array();
    for_each_changed_field(*outcome, [&json](const report_change &change) { write_change(json, change); });
    json.end_array();
  }
  if (outcome != nullptr) {
    write_marks(json, *outcome);
    write_hardening(json, *outcome);
    write_requirements_of(json, *outcome, request_);
  }
  if (outcome == nullptr || outcome->verdict == object_verdict::failed)
    json.member("message", event.message);
  json.end_object();
  json.line_break();
  output_.write(line_);
}

void json_report::run_done(const run_tally &tally, int exit_status, int stop_signal)
{
  std::string out;
  json_writer json(out);
  json.begin_object();
  json.key("summary");
  json.begin_object();
  json.member_number("changed", tally.changed);
  json.member_number("already as wanted", tally.unchanged);
  json.member_number("passed over", tally.passed_over);
  json.member_number("failed", tally.failed);
  if (request_.policies.readings_required)
    json.member_number("unmet", tally.unmet);
  json.end_object();
  // What would change was not written.
  if (request_.writes == write_policy::check_only) {
    json.key("check");
    json.boolean(true);
  }
  json.member_number("status", static_cast<uint64_t>(exit_status));
  if (stop_signal != 0)
    json.member("signal", stop_signal_name(stop_signal));
  json.end_object();
  json.line_break();
  output_.write(out);
}

}  // namespace hexquill
