// The deterministic-mode planner over member headers alone: which of the
// four fields change and to what bytes, or which field is not in the form
// the archivers write. The good headers are copied from archives that both
// archivers wrote with and without their deterministic mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/member_header_fields.h"

namespace {

using namespace hexquill;

// Builds the 60-byte header the planner takes from a text literal. The size check does not stop
// the test, so the copy is bounded by the shorter of the two lengths and a short literal leaves
// zero bytes at the end.
ar_header header_of(const std::string &text)
{
  EXPECT_EQ(text.size(), ar_header_size) << text;
  ar_header header{};
  memcpy(header.bytes, text.data(), text.size() < ar_header_size ? text.size() : ar_header_size);
  return header;
}

// header with text put at offset, for a damaged copy.
std::string poke(std::string header, size_t offset, const std::string &text)
{
  // The replacement has the length of the text, so the header keeps its size as long as the text
  // ends inside it, and shorter text leaves the old tail in place: "-1" poked at 16 of gnu_member
  // gives the date "-198972093".
  return header.replace(offset, text.size(), text);
}

// Takes the length from size rather than from a terminator, so padding blanks count in the
// comparison and a NUL inside the field would not cut it short.
std::string bytes_text(const field_bytes &bytes)
{
  return {reinterpret_cast<const char *>(bytes.data.data()), bytes.size};
}

// The system archiver without its deterministic mode (mode with file type
// bits), the other archiver (permission bits only), and their symbol
// index, long-name table and 64-bit index; the owner and group as a build
// by another user leaves them.
const std::string gnu_member = "a.o/            1798972093  1234  5678  100640  1096      `\n";
// Differs from gnu_member only in the mode column, 640 against 100640; both have to end up as 644.
const std::string llvm_member = "a.o/            1798972093  1234  5678  640     1096      `\n";
const std::string stored_index = "/               1798972093  0     0     0       16        `\n";
const std::string stored_index64 = "/SYM64/         1798972108  0     0     0       18        `\n";
// Bytes 16 to 47, date through mode, are blank here; only the name, the size and the two-byte
// terminator are filled in.
const std::string name_table = "//                                              24        `\n";
// A slash followed by digits is a member whose name sits in the long-name table, so it is planned
// as an ordinary member and not as an index.
const std::string deterministic_member = "/0              0           0     0     644     1120      `\n";
const std::string deterministic_index = "/               0           0     0     0       16        `\n";

// One planned change, seen both as numbers and as bytes. The two views can disagree: a date of
// "000" has old and new value 0, yet its bytes still change.
struct expected_change {
  field_id field;
  // Counted from the start of the member header, not of the archive: date at 16, uid at 28, gid at
  // 34, mode at 40.
  size_t offset;
  size_t size;
  // Date and owner fields are read as decimal and mode as octal, hence the octal literals in the
  // table: "100640" is 0100640, or 33184. A full date of twelve nines needs more than 32 bits.
  uint64_t old_value;
  uint64_t new_value;
  // The whole field with its trailing blanks, so a uid of 1234 is "1234  ", six bytes.
  std::string before;
  std::string after;
};

// Changes are listed in header order, since they are compared by index. An empty list means the
// header must be accepted with nothing to change.
struct plan_case {
  const char *what;
  std::string header;
  // Given by the caller rather than worked out from the name: the same deterministic_index bytes
  // need no change as a symbol index, but a mode of 644 as a member.
  member_header_role role;
  std::vector<expected_change> changes;
};

TEST(MemberHeaderFields, PlansWhatDeterministicModeWrites)
{
  const std::vector<plan_case> cases = {
      {"system archiver's member", gnu_member, member_header_role::member,
       {{field_of(member_header_field::date), 16, 12, 1798972093, 0, "1798972093  ", "0           "},
        {field_of(member_header_field::uid), 28, 6, 1234, 0, "1234  ", "0     "},
        {field_of(member_header_field::gid), 34, 6, 5678, 0, "5678  ", "0     "},
        {field_of(member_header_field::mode), 40, 8, 0100640, 0644, "100640  ", "644     "}}},
      {"other archiver's member", llvm_member, member_header_role::member,
       {{field_of(member_header_field::date), 16, 12, 1798972093, 0, "1798972093  ", "0           "},
        {field_of(member_header_field::uid), 28, 6, 1234, 0, "1234  ", "0     "},
        {field_of(member_header_field::gid), 34, 6, 5678, 0, "5678  ", "0     "},
        {field_of(member_header_field::mode), 40, 8, 0640, 0644, "640     ", "644     "}}},
      // The index keeps mode 0, as both archivers write it in either mode.
      {"symbol index", stored_index, member_header_role::symbol_index,
       {{field_of(member_header_field::date), 16, 12, 1798972093, 0, "1798972093  ", "0           "}}},
      {"64-bit symbol index", stored_index64, member_header_role::symbol_index,
       {{field_of(member_header_field::date), 16, 12, 1798972108, 0, "1798972108  ", "0           "}}},
      {"long-name table, blank", name_table, member_header_role::long_name_table, {}},
      {"deterministic member", deterministic_member, member_header_role::member, {}},
      {"deterministic index", deterministic_index, member_header_role::symbol_index, {}},
      // Named "/" past the start: an ordinary member, whose mode is 644.
      {"index name past the start", deterministic_index, member_header_role::member,
       {{field_of(member_header_field::mode), 40, 8, 0, 0644, "0       ", "644     "}}},
      {"index with mode 644", poke(deterministic_index, 40, "644"), member_header_role::symbol_index,
       {{field_of(member_header_field::mode), 40, 8, 0644, 0, "644     ", "0       "}}},
      // Equal values in other bytes are not what the archivers write.
      {"leading zeros", poke(deterministic_member, 16, "000"), member_header_role::member,
       {{field_of(member_header_field::date), 16, 12, 0, 0, "000         ", "0           "}}},
      {"mode 0644", poke(deterministic_member, 40, "0644"), member_header_role::member,
       {{field_of(member_header_field::mode), 40, 8, 0644, 0644, "0644    ", "644     "}}},
      {"fields full of digits", poke(deterministic_member, 16, "99999999999999999912345677777777"),
       member_header_role::member,
       {{field_of(member_header_field::date), 16, 12, 999999999999, 0, "999999999999", "0           "},
        {field_of(member_header_field::uid), 28, 6, 999999, 0, "999999", "0     "},
        {field_of(member_header_field::gid), 34, 6, 123456, 0, "123456", "0     "},
        {field_of(member_header_field::mode), 40, 8, 077777777, 0644, "77777777", "644     "}}},
      {"long-name table with numbers", poke(name_table, 16, "12          7     0     600"),
       member_header_role::long_name_table,
       {{field_of(member_header_field::date), 16, 12, 12, 0, "12          ", "0           "},
        {field_of(member_header_field::uid), 28, 6, 7, 0, "7     ", "0     "},
        {field_of(member_header_field::mode), 40, 8, 0600, 0644, "600     ", "644     "}}},
  };
  for (const plan_case &c : cases) {
    SCOPED_TRACE(c.what);
    change_list planned;
    // An empty result means the header was accepted; a value would be the fault.
    ASSERT_FALSE(plan_deterministic_header(header_of(c.header), c.role, planned).has_value());
    // Has to stop the test on a mismatch, because the loop below indexes the planned list by the
    // expected count.
    ASSERT_EQ(planned.size(), c.changes.size());
    for (size_t i = 0; i < c.changes.size(); ++i) {
      const field_change &got = planned.view()[i];
      const expected_change &want = c.changes[i];
      EXPECT_EQ(got.field, want.field) << i;
      EXPECT_EQ(got.place.offset, want.offset) << i;
      EXPECT_EQ(got.place.size, want.size) << i;
      EXPECT_EQ(got.old_value, want.old_value) << i;
      EXPECT_EQ(got.new_value, want.new_value) << i;
      EXPECT_EQ(bytes_text(got.before), want.before) << i;
      EXPECT_EQ(bytes_text(got.after), want.after) << i;
      // Ties the expected text to the input as well, so a row whose before text does not match its
      // own header fails here.
      EXPECT_EQ(bytes_text(got.before), c.header.substr(want.offset, want.size)) << i;
      // Planning only records the change; nothing has gone to a file yet.
      EXPECT_FALSE(got.written) << i;
    }
  }
}

// Applying the plan gives the header the archivers' deterministic mode
// writes, name, size and terminator untouched.
TEST(MemberHeaderFields, PlanAppliedIsTheDeterministicHeader)
{
  std::string header = gnu_member;
  change_list planned;
  ASSERT_FALSE(plan_deterministic_header(header_of(header), member_header_role::member, planned).has_value());
  // Each after text is as long as the field it replaces, so the offsets of the later changes stay
  // valid while the string is edited.
  for (const field_change &change : planned.view())
    header.replace(change.place.offset, change.place.size, bytes_text(change.after));
  EXPECT_EQ(header, "a.o/            0           0     0     644     1096      `\n");
  // Planning the result a second time must find nothing, so a header already set is left alone on
  // a repeated run.
  change_list again;
  ASSERT_FALSE(plan_deterministic_header(header_of(header), member_header_role::member, again).has_value());
  EXPECT_TRUE(again.empty());
}

// A header that must be refused, with the field the fault has to name.
struct fault_case {
  const char *what;
  std::string header;
  member_header_role role;
  field_id field;
};

TEST(MemberHeaderFields, RefusesFieldsNotInTheArchiversForm)
{
  // Most rows damage one field of a good header. Position matters: offset 26 is the first blank
  // after the ten date digits, so " 1" there makes "1798972093 1", and "644" at 41 leaves a blank
  // at 40, where the mode begins.
  const std::vector<fault_case> cases = {
      {"date with a letter", poke(gnu_member, 16, "17989x2093"), member_header_role::member,
       field_of(member_header_field::date)},
      {"date with a leading blank", poke(gnu_member, 16, " 179897209"), member_header_role::member,
       field_of(member_header_field::date)},
      {"date blank", poke(gnu_member, 16, "            "), member_header_role::member,
       field_of(member_header_field::date)},
      {"date with a sign", poke(gnu_member, 16, "-1"), member_header_role::member, field_of(member_header_field::date)},
      {"date with a NUL after it", poke(gnu_member, 26, std::string(1, '\0')), member_header_role::member,
       field_of(member_header_field::date)},
      {"date with digits after a blank", poke(gnu_member, 26, " 1"), member_header_role::member,
       field_of(member_header_field::date)},
      {"owner full of spaces", poke(gnu_member, 28, "      "), member_header_role::member,
       field_of(member_header_field::uid)},
      {"owner in hexadecimal", poke(gnu_member, 28, "0x10  "), member_header_role::member,
       field_of(member_header_field::uid)},
      {"group with a tab", poke(gnu_member, 34, "0\t"), member_header_role::member, field_of(member_header_field::gid)},
      {"mode not octal", poke(gnu_member, 40, "100648"), member_header_role::member,
       field_of(member_header_field::mode)},
      {"mode 9", poke(llvm_member, 40, "9"), member_header_role::member, field_of(member_header_field::mode)},
      {"mode blank", poke(llvm_member, 40, "        "), member_header_role::member,
       field_of(member_header_field::mode)},
      {"index mode blank", poke(stored_index, 40, "        "), member_header_role::symbol_index,
       field_of(member_header_field::mode)},
      // Only the long-name table may be blank, and only with spaces.
      {"blank fields past the start", name_table, member_header_role::member, field_of(member_header_field::date)},
      {"long-name table owner with a letter", poke(name_table, 28, "u"), member_header_role::long_name_table,
       field_of(member_header_field::uid)},
      {"long-name table mode with a blank first", poke(name_table, 41, "644"), member_header_role::long_name_table,
       field_of(member_header_field::mode)},
      // The first field in header order is named, the rest not planned.
      {"two damaged fields", poke(poke(gnu_member, 34, "g"), 40, "m"), member_header_role::member,
       field_of(member_header_field::gid)},
  };
  for (const fault_case &c : cases) {
    SCOPED_TRACE(c.what);
    change_list planned;
    std::optional<member_header_fault> fault = plan_deterministic_header(header_of(c.header), c.role, planned);
    // Stops here when no fault came back, since the next check reads through the optional.
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->field, c.field);
    // Nothing is planned of a header that fails.
    EXPECT_TRUE(planned.empty());
  }
}

// Asks for the target values directly, without a header, so a wrong value shows up apart from
// parsing and padding.
TEST(MemberHeaderFields, ValuesDeterministicModeWrites)
{
  // Date, uid and gid are 0 whatever the role; only mode depends on it, and is checked after the
  // loop.
  for (member_header_role role :
       {member_header_role::symbol_index, member_header_role::long_name_table, member_header_role::member}) {
    EXPECT_EQ(deterministic_value(field_of(member_header_field::date), role), 0u);
    EXPECT_EQ(deterministic_value(field_of(member_header_field::uid), role), 0u);
    EXPECT_EQ(deterministic_value(field_of(member_header_field::gid), role), 0u);
  }
  EXPECT_EQ(deterministic_value(field_of(member_header_field::mode), member_header_role::member), 0644u);
  // The table's target is 0644 even though a blank table is left blank: the value applies once its
  // fields hold numbers, as when a mode of 600 is planned to 644.
  EXPECT_EQ(deterministic_value(field_of(member_header_field::mode), member_header_role::long_name_table), 0644u);
  EXPECT_EQ(deterministic_value(field_of(member_header_field::mode), member_header_role::symbol_index), 0u);
}

}  // namespace
