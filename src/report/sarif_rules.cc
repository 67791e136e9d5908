#include "report/sarif_rules.h"

#include <string_view>

#include "report/report_fields.h"
#include "hexquill_version.h"
#include "support/diag.h"

namespace hexquill {

namespace {

void write_text(json_writer &json, const char *key, const char *text)
{
  json.key(key);
  json.begin_object();
  json.member("text", text);
  json.end_object();
}

// The rules of other checkers for the same property, and the package
// checker's tag, so that filters written for those carry over.
void write_checker_tags(json_writer &json, const hardening_rule &rule)
{
  std::string_view ids = rule.checker_ids;
  while (!ids.empty()) {
    size_t space = ids.find(' ');
    json.string(ids.substr(0, space));
    ids = space == std::string_view::npos ? std::string_view() : ids.substr(space + 1);
  }
  if (*rule.package_tag != '\0')
    json.string(rule.package_tag);
}

void write_rule(json_writer &json, const report_field_row &row)
{
  json.begin_object();
  json.member("id", row.rule_id);
  json.member("name", row.rule_name);
  write_text(json, "shortDescription", row.summary);
  write_text(json, "fullDescription", row.description);
  write_text(json, "help", row.fix);
  json.key("defaultConfiguration");
  json.begin_object();
  json.member("level", row.level);
  json.end_object();
  json.key("properties");
  json.begin_object();
  json.key("tags");
  json.begin_array();
  json.string(row.rank.tag);
  if (row.id.part == field_part::hardening)
    write_checker_tags(json, hardening_rules[row.id.index]);
  json.end_array();
  json.member("security-severity", row.rank.security_severity);
  json.end_object();
  json.end_object();
}

}  // namespace

void write_sarif_tool(json_writer &json)
{
  json.key("tool");
  json.begin_object();
  json.key("driver");
  json.begin_object();
  json.member("name", tool_name);
  json.member("version", HEXQUILL_VERSION);
  json.key("rules");
  json.begin_array();
  // A row without a rule is reported, never judged.
  for (const report_field_row &row : report_fields)
    if (row.rule_id != nullptr)
      write_rule(json, row);
  write_rule(json, failure_row);
  json.end_array();
  json.end_object();
  json.end_object();
}

}  // namespace hexquill
