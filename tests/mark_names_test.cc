// The one table of marks: every name --mark and --unmark take resolves
// from it, the stack mark's included, and the rows of one field do not
// leak into another's names, texts or advice.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "elf/property_names.h"
#include "elf/stack_mark.h"

namespace {

using namespace hexquill;

TEST(MarkNames, EveryNameResolvesToItsFirstRowInAnyCase)
{
  for (const property_bit_name &row : property_bit_names) {
    SCOPED_TRACE(row.name);
    std::string lower = row.name;
    std::string upper = row.name;
    for (char &c : lower)
      c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (char &c : upper)
      c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const std::string &text : {std::string(row.name), lower, upper}) {
      std::optional<property_bit_name> found = find_property_name(text);
      ASSERT_TRUE(found.has_value());
      EXPECT_STREQ(found->name, row.name);
      EXPECT_EQ(found->field, row.field);
      // A name in two rows (the stack mark's places) gives the first.
      if (row.field != stack_mark_field) {
        EXPECT_EQ(found->bit, row.bit);
      }
    }
  }
}

TEST(MarkNames, TheStackMarkHasARowForEachPlace)
{
  std::optional<property_bit_name> found = find_property_name("ExecStack");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->field, stack_mark_field);
  EXPECT_FALSE(found->is_property());
  // PF_X in p_flags, SHF_EXECINSTR in sh_flags; on every machine.
  EXPECT_EQ(stack_mark_bit(mark_place::stack_segment), 1u);
  EXPECT_EQ(stack_mark_bit(mark_place::stack_section), 4u);
  for (const property_bit_name &row : property_bit_names) {
    if (row.field != stack_mark_field)
      continue;
    EXPECT_EQ(row.machines[0], 0);
    EXPECT_EQ(row.machines[1], 0);
    EXPECT_STREQ(row.build, stack_mark_advice(true));
  }
  // Not a feature of the x86 feature options, nor an ISA level in the
  // machine's spelling.
  EXPECT_FALSE(find_x86_feature_bit("execstack").has_value());
  EXPECT_FALSE(find_property_name("x86_64-execstack").has_value());
}

TEST(MarkNames, PropertyTextsReadOnlyTheirOwnRows)
{
  struct text_case {
    property_kind kind;
    uint32_t mask;
    const char *text;
    const char *advice;
  };
  // Bits 1 and 4 are also the stack mark's: they must come out as the
  // property's own names.
  const text_case cases[] = {
      {property_kind::x86_feature_1, 0x5, "IBT|LAM_U48", "rebuild with -fcf-protection=full; link with -Wl,-z,lam-u48"},
      {property_kind::x86_isa_needed, 0x11, "x86-64-baseline|0x10",
       "rebuild with -mneeded, or link with -Wl,-z,x86-64-baseline"},
      {property_kind::aarch64_feature_1, 0x7, "BTI|PAC|GCS",
       "rebuild with -mbranch-protection=standard; rebuild with -mbranch-protection=gcs"},
      {property_kind::aarch64_feature_1, 0, "none", ""},
  };
  for (const text_case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(property_mask_text(c.kind, c.mask), c.text);
    EXPECT_EQ(property_build_advice(c.kind, c.mask), c.advice);
  }
  EXPECT_EQ(find_x86_feature_bit("lam_u57"), 8u);
  EXPECT_FALSE(find_x86_feature_bit("bti").has_value());
  EXPECT_EQ(find_property_name("x86_64-v3")->field, field_of(property_kind::x86_isa_needed));
}

}  // namespace
