// The SARIF rules of --require: one per hardening reading a requirement
// can name, in the order of the rule table (elf/hardening_rules.h), after
// the fields' rules and the failure rule. Each names, among its tags, the
// rules of other checkers that judge the same property, so that filters
// written for them carry over.
#pragma once

#include <cstddef>
#include <optional>

#include "elf/hardening_rules.h"
#include "report/report_fields.h"

namespace hexquill {

struct requirement_rule_row {
  hardening_key key;
  const char *rule_id;
  const char *rule_name;
  rule_rank rank;
  const char *summary;      // one sentence
  const char *description;  // what the reading means
  const char *help;         // how to meet it: rebuilding first
};

inline constexpr size_t requirement_rule_count = 11;
extern const requirement_rule_row requirement_rules[requirement_rule_count];

// The row of key, or nothing for a reading no requirement names.
std::optional<size_t> requirement_rule_of(hardening_key key);

}  // namespace hexquill
