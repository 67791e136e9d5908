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

#include "edit/edit_request.h"
#include "edit/object_outcome.h"
#include "elf/elf_header.h"
#include "support/field_change.h"

namespace hexquill {

// How code scanning ranks a rule: the tag it files it under ("security"
// for the protection marks) and a severity from 0.0 to 10.0, given as
// text as it reads it.
struct rule_rank {
  const char *tag;
  const char *security_severity;
};

struct report_field_row {
  field_id id;
  const char *field;        // as the text report names it
  const char *rule_id;      // the SARIF rule
  const char *rule_name;
  const char *level;        // the rule's level when a result gives none
  rule_rank rank;
  const char *summary;      // one sentence
  const char *description;  // what it means
  const char *fix;          // how to fix it: rebuilding first
  const char *absent = "property";  // what an object lacks when it has none
};

// The header fields, the program properties in the order of
// elf/program_property.h, the stack mark, then an archive member header's
// date, owner, group and mode; failure_row is the rule for
// failed objects.
inline constexpr size_t header_field_count = std::size(header_field_places);
inline constexpr size_t stack_field_row = header_field_count + property_kind_count;
// The four fields of an archive member header follow the stack mark.
inline constexpr size_t report_field_count = stack_field_row + 1 + 4;
static_assert(report_field_count == field_id_count);
extern const report_field_row report_fields[report_field_count];
extern const report_field_row failure_row;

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

// A field's value in the reports' words: keywords for the header fields
// (a number without one), bit names for the properties, yes or no for the
// stack mark.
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
