#include "report/hardening_words.h"

#include "report/report_fields.h"
#include "support/diag.h"

namespace hexquill {

namespace {

// What qualifies a reading, or null.
const char *note_of(const hardening_reading &reading, hardening_key key)
{
  if (key == hardening_key::relro && reading.got_outside_relro)
    return ".got or .got.plt outside PT_GNU_RELRO";
  if (key == hardening_key::bindnow && reading.no_lazy_relocations && reading.bindnow == hexquill::reading::no)
    return "no lazy relocations";
  return nullptr;
}

// Each reading as the table of fields names it.
const char *name_of(hardening_key key)
{
  return field_row(field_of(key)).field;
}

bool is_count(hardening_key key)
{
  return rule_of(key).kind == value_kind::count;
}

}  // namespace

std::string hardening_words(const object_outcome &outcome)
{
  if (!outcome.hardening)
    return {};
  const hardening_reading &reading = *outcome.hardening;
  std::string words;
  for (const hardening_rule &rule : hardening_rules) {
    words += std::string("; ") + name_of(rule.key) + ' ';
    std::string text = reading_text(reading, rule.key);
    words += rule.kind == value_kind::path ? message_text(text) : text;
    if (const char *note = note_of(reading, rule.key))
      words += std::string(" (") + note + ')';
  }
  return words;
}

void write_hardening(json_writer &json, const object_outcome &outcome)
{
  if (!outcome.hardening)
    return;
  const hardening_reading &reading = *outcome.hardening;
  bool counted = reading.fortify_source != hexquill::reading::unknown;
  json.key("hardening");
  json.begin_object();
  for (const hardening_rule &rule : hardening_rules) {
    if (!is_count(rule.key)) {
      json.key(name_of(rule.key));
      json.string(reading_text(reading, rule.key));
      continue;
    }
    uint64_t count = rule.key == hardening_key::fortified ? reading.fortified : reading.fortifiable;
    if (counted) {
      json.member_number(name_of(rule.key), count);
    } else {
      json.key(name_of(rule.key));
      json.null();
    }
  }
  json.end_object();
  bool noted = false;
  for (const hardening_rule &rule : hardening_rules) {
    const char *note = note_of(reading, rule.key);
    if (note == nullptr)
      continue;
    if (!noted) {
      json.key("hardening notes");
      json.begin_object();
      noted = true;
    }
    json.member(name_of(rule.key), note);
  }
  if (noted)
    json.end_object();
}

std::string requirement_text(const object_outcome &outcome, const edit_request &request, hardening_key key)
{
  const hardening_rule &rule = rule_of(key);
  const std::optional<std::string> &wanted = request.required[static_cast<size_t>(key)];
  std::string has = outcome.hardening ? reading_text(*outcome.hardening, key) : "unknown";
  std::string text = std::string(name_of(key)) + ' ' + (rule.kind == value_kind::path ? message_text(has) : has) +
                     ", wanted " + message_text(wanted.value_or(""));
  return text + "; " + rule.advice;
}

}  // namespace hexquill
