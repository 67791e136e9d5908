// The fields the tool edits, as every report format names them: one row
// per field, and the changes of one object in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/member_header_fields.h"
#include "edit/object_outcome.h"
#include "elf/elf_header.h"
#include "elf/hardening_rules.h"
#include "elf/program_property.h"
#include "elf/stack_mark_field.h"
#include "support/field_change.h"

namespace hexquill {

// How code scanning ranks a rule: the tag it files it under ("security"
// for the protection marks) and a severity from 0.0 to 10.0, given as
// text as it reads it.
struct rule_rank {
  const char *tag;
  const char *security_severity;
};

// How a field's value reads in the reports, which also says what kind of
// value it is.
enum class value_shown : unsigned char {
  machine_keyword,  // the first keyword of the machine, else the number
  type_keyword,     // the first keyword of the type, else the number
  osabi_name,       // the report's name of the OS/ABI, else the number
  number,           // in decimal
  property_bits,    // the names of the property's bits (elf/property_names.h)
  yes_no,
  decimal_text,     // digits in the file: shown as they stand, without padding
  octal_text,
  reading,          // a hardening reading's word (elf/hardening_rules.h)
};
inline constexpr size_t value_shown_count = 9;

// One row per field. The part (in id) says where the field lies; nothing in
// a row says that the tool writes it, so a reading that no planner changes
// can be a row of a part of its own, as the hardening readings are. A row
// without a rule (rule_id null: the counts behind FORTIFY) is reported,
// never judged.
struct report_field_row {
  field_id id;
  const char *field;        // as every report names it
  value_shown shown;
  const char *rule_id;      // the SARIF rule
  const char *rule_name;
  const char *level;        // the rule's level when a result gives none
  rule_rank rank;
  const char *summary;      // one sentence
  const char *description;  // what it means
  const char *fix;          // how to fix it: rebuilding first
  const char *absent = "property";  // what an object lacks when it has none
};

// How many fields each part has, in the order of the parts; each count
// comes from the layer that owns the part's list.
inline constexpr size_t part_field_counts[] = {header_field_count, property_kind_count, stack_mark_field_count,
                                               member_header_field_count, hardening_key_count};
static_assert(std::size(part_field_counts) == field_part_count);

// A field's row: the parts in their order, each part's fields in its own.
constexpr size_t row_of(field_id id)
{
  size_t row = id.index;
  for (size_t part = 0; part < static_cast<size_t>(id.part); ++part)
    row += part_field_counts[part];
  return row;
}

constexpr size_t every_part_field_count()
{
  size_t count = 0;
  for (size_t part_count : part_field_counts)
    count += part_count;
  return count;
}
inline constexpr size_t report_field_count = every_part_field_count();
// The rows of every field, checked where they are defined; failure_row is
// the rule for failed objects.
extern const report_field_row report_fields[report_field_count];
extern const report_field_row failure_row;

inline const report_field_row &field_row(field_id id)
{
  return report_fields[row_of(id)];
}

// How many rows have a rule, each once in SARIF's list of rules: every
// row but the hardening readings that --require cannot judge (checked
// where the rows are defined).
constexpr size_t rule_count_of_rows()
{
  size_t count = report_field_count;
  for (const hardening_rule &rule : hardening_rules)
    count -= rule.good == nullptr ? 1 : 0;
  return count;
}

// One field that differs, or would: old is absent for a property the
// object lacks; offset and size locate its bytes in the file (absent with
// the property).
struct report_change {
  size_t row = 0;  // in report_fields
  std::optional<uint64_t> old_value;
  uint64_t new_value = 0;
  std::string old_text;  // empty when old is absent
  std::string new_text;
  std::optional<uint64_t> offset;
  uint64_t size = 0;
  bool in_thin_archive = false;  // offset is in the thin archive, not in the file holding the object
  // A write cut inside the field that could not be undone: what the file
  // holds there now, as the field's text or its bytes in hex.
  bool partly_written = false;
  std::string held_text = {};
};

// A field's value in the reports' words, as its row shows it.
std::string value_text(field_id field, uint64_t value);

// Takes the changes of one record, one at a time; each lives for the call.
class change_visitor {
public:
  virtual void change(const report_change &change) = 0;

protected:
  ~change_visitor() = default;
};

// Hands visit what the outcome records as changed, or would, in the
// record's order: a failed object's only as far as it was written. The
// stack mark's flag bytes are one entry. One report_change is filled anew
// for each, so the record is read without a list of its own.
void visit_changed_fields(const object_outcome &outcome, change_visitor &visit);

// The same with a callable taking const report_change &.
template <typename Visit>
void for_each_changed_field(const object_outcome &outcome, Visit &&visit)
{
  struct adapter final : change_visitor {
    explicit adapter(Visit &v) : v_(v) {}
    void change(const report_change &change) override { v_(change); }
    Visit &v_;
  };
  adapter a(visit);
  visit_changed_fields(outcome, a);
}

// "FIELD OLD -> NEW", or "FIELD property absent, wanted NEW" ("mark" for
// the stack mark, followed by what to do instead); a change partly written
// adds ", cut short: the file holds 'HELD'".
std::string change_text(const report_change &change);

}  // namespace hexquill
