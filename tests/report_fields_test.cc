// The table of fields: every field of every part, counted by the layer
// that owns the part, has its row and reads in that row's words.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "archive/member_header_fields.h"
#include "elf/elf_header.h"
#include "elf/hardening_rules.h"
#include "elf/program_property.h"
#include "elf/property_names.h"
#include "elf/stack_mark_field.h"
#include "report/report_fields.h"

namespace hexquill {
namespace {

// Every field there is, from each part's own count.
std::vector<field_id> every_field()
{
  const std::pair<field_part, size_t> parts[] = {
      {field_part::elf_header, header_field_count},
      {field_part::program_property, property_kind_count},
      {field_part::stack_mark, stack_mark_field_count},
      {field_part::member_header, member_header_field_count},
      {field_part::hardening, hardening_key_count},
  };
  std::vector<field_id> fields;
  for (const auto &[part, count] : parts)
    for (size_t index = 0; index < count; ++index)
      fields.push_back({part, static_cast<unsigned char>(index)});
  return fields;
}

struct shown_case {
  field_id field;
  uint64_t value;
  const char *text;
};

TEST(ReportFields, EveryFieldHasARowAndReadsInItsWords)
{
  // One case per field: a field added without a case here fails, and so
  // does one whose value reads as a bare number where it has words.
  const shown_case cases[] = {
      {field_of(header_field::machine), 183, "aarch64"},
      {field_of(header_field::type), 3, "dyn"},
      {field_of(header_field::osabi), 3, "Linux"},
      {field_of(header_field::abiversion), 3, "3"},
      {field_of(property_kind::x86_feature_1), 0x3, "IBT|SHSTK"},
      {field_of(property_kind::x86_isa_needed), 0x6, "x86-64-v2|x86-64-v3"},
      {field_of(property_kind::aarch64_feature_1), 0x5, "BTI|GCS"},
      {stack_mark_field, 1, "yes"},
      {field_of(member_header_field::date), 1798972093, "1798972093"},
      {field_of(member_header_field::uid), 1234, "1234"},
      {field_of(member_header_field::gid), 5678, "5678"},
      {field_of(member_header_field::mode), 0100640, "100640"},
      // The readings' values are those of their enums (elf/hardening_reading.h).
      {field_of(hardening_key::relro), static_cast<uint64_t>(relro_reading::partial), "partial"},
      {field_of(hardening_key::bindnow), static_cast<uint64_t>(reading::yes), "yes"},
      {field_of(hardening_key::pie), static_cast<uint64_t>(pie_reading::static_pie), "static-pie"},
      {field_of(hardening_key::nx), static_cast<uint64_t>(reading::not_applicable), "n/a"},
      {field_of(hardening_key::canary), static_cast<uint64_t>(reading::unknown), "unknown"},
      {field_of(hardening_key::fortify_source), static_cast<uint64_t>(reading::no), "no"},
      {field_of(hardening_key::fortified), 7, "7"},
      {field_of(hardening_key::fortifiable), 12, "12"},
      {field_of(hardening_key::rpath), static_cast<uint64_t>(reading::no), "no"},
      {field_of(hardening_key::runpath), static_cast<uint64_t>(reading::not_applicable), "n/a"},
      {field_of(hardening_key::symbols), static_cast<uint64_t>(reading::yes), "yes"},
      {field_of(hardening_key::textrel), static_cast<uint64_t>(reading::no), "no"},
      {field_of(hardening_key::rwx), static_cast<uint64_t>(reading::yes), "yes"},
  };
  std::vector<field_id> fields = every_field();
  ASSERT_EQ(fields.size(), report_field_count);
  std::set<std::string> names;
  std::set<std::string> rules;
  for (field_id field : fields) {
    const report_field_row &row = field_row(field);
    SCOPED_TRACE(row.field);
    EXPECT_TRUE(row.id == field);
    EXPECT_TRUE(names.insert(row.field).second) << "a second row named so";
    // The counts behind FORTIFY are read, never judged: no rule.
    if (row.rule_id != nullptr)
      EXPECT_TRUE(rules.insert(row.rule_id).second) << "a second row with rule " << row.rule_id;
    else
      EXPECT_EQ(field.part, field_part::hardening);
    const shown_case *found = nullptr;
    for (const shown_case &c : cases)
      if (c.field == field)
        found = &c;
    ASSERT_NE(found, nullptr) << "no case for the field of row " << row_of(field);
    EXPECT_EQ(value_text(field, found->value), found->text);
  }
  EXPECT_EQ(rules.count(failure_row.rule_id), 0u);
}

TEST(ReportFields, NumbersWithoutWordsReadAsNumbers)
{
  const shown_case cases[] = {
      {field_of(header_field::machine), 4660, "4660"},
      {field_of(header_field::type), 0xfe00, "65024"},
      {field_of(header_field::osabi), 200, "200"},
      {field_of(property_kind::x86_feature_1), 0x11, "IBT|0x10"},
      {field_of(property_kind::aarch64_feature_1), 0, "none"},
      {stack_mark_field, 0, "no"},
      {field_of(member_header_field::mode), 0, "0"},
  };
  for (const shown_case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(value_text(c.field, c.value), c.text);
  }
}

// Each bit that --mark names reads as that name in the reports.
TEST(ReportFields, EveryMarkReadsAsItsName)
{
  for (const property_bit_name &bit : property_bit_names) {
    SCOPED_TRACE(bit.name);
    if (bit.is_property())
      EXPECT_EQ(value_text(bit.field, bit.bit), bit.name);
    else
      EXPECT_EQ(value_text(bit.field, 1), "yes");
  }
}

}  // namespace
}  // namespace hexquill
