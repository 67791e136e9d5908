#include "report/sarif_rules.h"

#include "report/report_fields.h"
#include "report/requirement_rules.h"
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
  json.end_array();
  json.member("security-severity", row.rank.security_severity);
  json.end_object();
  json.end_object();
}

// The tags name the other checkers' rules for the same property.
void write_requirement_rule(json_writer &json, const requirement_rule_row &row)
{
  const hardening_rule &rule = rule_of(row.key);
  json.begin_object();
  json.member("id", row.rule_id);
  json.member("name", row.rule_name);
  write_text(json, "shortDescription", row.summary);
  write_text(json, "fullDescription", row.description);
  write_text(json, "help", row.help);
  json.key("defaultConfiguration");
  json.begin_object();
  json.member("level", "warning");
  json.end_object();
  json.key("properties");
  json.begin_object();
  json.key("tags");
  json.begin_array();
  json.string(row.rank.tag);
  std::string_view ids = rule.checker_ids;
  while (!ids.empty()) {
    size_t space = ids.find(' ');
    json.string(ids.substr(0, space));
    ids = space == std::string_view::npos ? std::string_view() : ids.substr(space + 1);
  }
  if (*rule.package_tag != '\0')
    json.string(rule.package_tag);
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
  for (const report_field_row &row : report_fields)
    write_rule(json, row);
  for (const requirement_rule_row &row : requirement_rules)
    write_requirement_rule(json, row);
  write_rule(json, failure_row);
  json.end_array();
  json.end_object();
  json.end_object();
}

}  // namespace hexquill
