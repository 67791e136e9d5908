#include "report/sarif_report.h"

#include <cstdio>

#include "report/json_text.h"
#include "report/report_fields.h"
#include "hexquill_version.h"
#include "support/diag.h"

namespace hexquill {

namespace {

void append_rule(std::string &out, const report_field_row &row)
{
  out += "{\"id\": \"";
  out += row.rule_id;
  out += "\", \"name\": \"";
  out += row.rule_name;
  out += "\", \"shortDescription\": {\"text\": ";
  append_json_string(out, row.summary);
  out += "}, \"fullDescription\": {\"text\": ";
  append_json_string(out, row.description);
  out += "}, \"help\": {\"text\": ";
  append_json_string(out, row.fix);
  out += "}}";
}

// One location: the file, the field's bytes when known, the member.
void append_location(std::string &out, const object_event &event, const report_change *change)
{
  out += "{\"physicalLocation\": {\"artifactLocation\": {\"uri\": ";
  append_json_string(out, path_uri(event.file));
  out += '}';
  // Without a field's bytes (a failure, an absent property) the place is
  // where the object starts.
  uint64_t base = event.outcome != nullptr ? event.outcome->base : 0;
  bool field = change != nullptr && change->offset;
  out += ", \"region\": {\"byteOffset\": ";
  out += std::to_string(field ? *change->offset : base);
  append_key_number(out, "byteLength", field ? change->size : 0);
  out += "}}";
  if (event.is_member) {
    out += ", \"logicalLocations\": [{\"name\": ";
    append_json_string(out, event.member);
    out += ", \"fullyQualifiedName\": ";
    append_json_string(out, event.display_name);
    out += ", \"kind\": \"module\"}]";
  }
  out += '}';
}

// Stable for one file, member and rule: a hash of those bytes.
void append_fingerprint(std::string &out, const object_event &event, const char *rule_id)
{
  uint64_t hash = stable_hash(event.file);
  hash = stable_hash(std::string_view("\0", 1), hash);
  hash = stable_hash(event.member, hash);
  hash = stable_hash(std::string_view("\0", 1), hash);
  hash = stable_hash(rule_id, hash);
  char text[24];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  out += ", \"partialFingerprints\": {\"hexquillObject/v1\": \"";
  out += text;
  out += "\"}";
}

}  // namespace

void sarif_report::begin()
{
  if (begun_)
    return;
  begun_ = true;
  std::string out = "{\"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\", \"version\": \"2.1.0\", "
                    "\"runs\": [{\"tool\": {\"driver\": {\"name\": \"";
  out += tool_name;
  out += "\", \"version\": \"" HEXQUILL_VERSION "\", \"informationUri\": \"https://hexquill.invalid/\", "
         "\"rules\": [";
  for (const report_field_row &row : report_fields) {
    append_rule(out, row);
    out += ", ";
  }
  append_rule(out, failure_row);
  out += "]}}, \"columnKind\": \"utf16CodeUnits\", \"results\": [\n";
  output_.write(out);
}

void sarif_report::object_done(const object_event &event)
{
  begin();
  const object_outcome *outcome = event.outcome;
  bool failed = outcome == nullptr || outcome->verdict == object_verdict::failed;
  if (!failed && outcome->verdict != object_verdict::changed)
    return;
  std::vector<report_change> changes;
  if (!failed)
    changes = changed_fields(*outcome);
  std::string &out = text_;
  out.clear();
  out += first_result_ ? "" : ",\n";
  first_result_ = false;
  size_t row = failed || changes.empty() ? report_field_count : changes.front().row;
  const char *rule_id = row < report_field_count ? report_fields[row].rule_id : failure_row.rule_id;
  out += "{\"ruleId\": \"";
  out += rule_id;
  out += '"';
  append_key_number(out, "ruleIndex", row);  // the failure rule follows the fields'
  out += ", \"level\": \"";
  out += failed ? "error" : request_.writes == write_policy::check_only ? "warning" : "note";
  out += "\", \"message\": {\"text\": ";
  std::string text = std::string(event.display_name) + ": ";
  if (failed) {
    text = std::string(event.message);
  } else {
    text += outcome_word(event, request_.writes);
    for (size_t i = 0; i < changes.size(); ++i)
      text += (i == 0 ? ": " : ", ") + change_text(changes[i]);
  }
  append_json_string(out, text);
  out += "}, \"locations\": [";
  if (changes.empty()) {
    append_location(out, event, nullptr);
  } else {
    for (size_t i = 0; i < changes.size(); ++i) {
      out += i == 0 ? "" : ", ";
      append_location(out, event, &changes[i]);
    }
  }
  out += ']';
  append_fingerprint(out, event, rule_id);
  out += '}';
  output_.write(out);
}

void sarif_report::run_done(const run_tally &, int exit_status, int stop_signal)
{
  begin();
  std::string out = "\n], \"invocations\": [{";
  if (stop_signal != 0) {
    // Ended by the signal, the process has no exit code.
    out += "\"executionSuccessful\": false, \"exitSignalName\": ";
    append_json_string(out, stop_signal_name(stop_signal));
    append_key_number(out, "exitSignalNumber", static_cast<uint64_t>(stop_signal));
  } else {
    out += "\"exitCode\": " + std::to_string(exit_status);
    // --check's 2 is a finding, not a failure of the run.
    append_key(out, "executionSuccessful");
    out += exit_status == 1 ? "false" : "true";
  }
  out += "}]}]}\n";
  output_.write(out);
}

}  // namespace hexquill
