// Under --deterministic a member's headers are planned into the same
// record as its object's fields and written by one write sequence: a
// member whose plan fails writes nothing, its header included; an object
// passed over under --ignore-unmatched still has its header set; and each
// planned image goes out in one write, a member header with the ELF header
// right after it as one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/member_header_fields.h"
#include "edit/edit_file.h"
#include "elf/elf_header.h"
#include "harness.h"

using namespace hqtest;

namespace {

// The verdict and display name of every object handed on.
class verdicts final : public hexquill::outcome_sink {
public:
  void object_done(const hexquill::object_name &name, const hexquill::object_outcome &outcome) override
  {
    const char *words[] = {"changed", "unchanged", "passed over", "failed"};
    std::string line = std::string(name.member) + " " + words[static_cast<int>(outcome.verdict)];
    // The record keeps what was planned, a failed member's too.
    const hexquill::field_id date = hexquill::field_of(hexquill::member_header_field::date);
    const hexquill::field_id osabi = hexquill::field_of(hexquill::header_field::osabi);
    for (const hexquill::field_change &change : outcome.changes)
      if (change.field == date || change.field == osabi)
        line += std::string(change.field == date ? " ar_date" : " EI_OSABI") + (change.written ? " written" : "");
    seen.push_back(line);
  }
  std::vector<std::string> seen;
};

enum class left { as_it_was, headers_only, headers_and_osabi };

struct member_row {
  const char *what;
  const char *member;  // x.o (with a stack mark) or nomark.o (without)
  void (*ask)(hexquill::edit_request &);
  hexquill::status status;
  std::string message;  // after "<archive>(<member>): "; empty for none
  left bytes;
  int writes;         // write calls for the member
  std::string seen;   // "member verdict", then ar_date and EI_OSABI when recorded
};

void osabi(hexquill::edit_request &r)
{
  r.header.output_osabi = 9;
}

const member_row rows[] = {
    {"a mark that cannot be cleared writes nothing of the member", "nomark.o",
     [](hexquill::edit_request &r) { r.execstack = false; }, hexquill::status::failed,
     "No stack mark to clear: cannot add one in place; assemble with -Wa,--noexecstack or as --noexecstack, or "
     "link with -Wl,-z,noexecstack",
     left::as_it_was, 0, "nomark.o failed ar_date"},
    {"a mark already as wanted: the header alone", "x.o", [](hexquill::edit_request &r) { r.execstack = false; },
     hexquill::status::ok, "", left::headers_only, 1, "x.o changed ar_date written"},
    {"an input condition unmet writes nothing of the member", "x.o",
     [](hexquill::edit_request &r) {
       osabi(r);
       r.header.input_type = 2;
     },
     hexquill::status::failed, "Unmatched e_type: 1 is not 2", left::as_it_was, 0, "x.o failed ar_date"},
    {"passed over under --ignore-unmatched: the header is set", "x.o",
     [](hexquill::edit_request &r) {
       osabi(r);
       r.header.input_type = 2;
       r.unmatched = hexquill::unmatched_policy::pass_over;
     },
     hexquill::status::ok, "", left::headers_only, 1, "x.o changed ar_date written"},
    // The header and the ELF header after it: one write.
    {"a header change with the member header", "x.o", osabi, hexquill::status::ok, "", left::headers_and_osabi, 1,
     "x.o changed ar_date written EI_OSABI written"},
    {"--deterministic alone", "x.o", [](hexquill::edit_request &) {}, hexquill::status::ok, "", left::headers_only, 1,
     "x.o changed ar_date written"},
};

TEST(member_record, a_members_headers_and_object_are_one_plan_and_one_write_sequence)
{
  for (const member_row &row : rows) {
    SCOPED_TRACE(row.what);
    scratch_dir dir;
    copy_sample(dir, "x86_64-linux-gnu", "x.o");
    write_text(dir / "n.s", ".text\nnop\n");
    // No symbol index: the member's header starts at 8, its object at 68.
    ASSERT_TRUE(shell("cd " + dir.path() + " && clang --target=x86_64-linux-gnu -c n.s -o nomark.o && " +
                      "touch -d @1700000000 x.o nomark.o && ar rcSU lib.a " + row.member));
    bytes before = read_file(dir / "lib.a");
    short_write_opener counting(0, 0, 0);
    collecting_sink sink;
    verdicts seen;
    hexquill::edit_request request;
    request.member_headers = hexquill::member_header_policy::deterministic;
    row.ask(request);
    hexquill::digest_request(request);
    const hexquill::edit_context context{request, sink, counting, nullptr, &seen};
    std::string archive = dir / "lib.a";
    EXPECT_EQ(hexquill::edit_one_file(context, archive.c_str()), row.status);
    EXPECT_EQ(sink.text(), row.message.empty() ? ""
                                                : tool_error(archive + "(" + row.member + "): " + row.message + "\n"));
    EXPECT_EQ(counting.writes, row.writes);
    EXPECT_EQ(seen.seen, std::vector<std::string>{row.seen});
    bytes after = read_file(dir / "lib.a");
    std::vector<size_t> changed = differing_offsets(before, after);
    // ar_date at 24 and ar_mode at 48 of the header at 8, EI_OSABI at 68 + 7.
    std::vector<size_t> wanted;
    if (row.bytes != left::as_it_was)
      for (size_t at : changed)
        if (at >= 24 && at < 56)
          wanted.push_back(at);
    if (row.bytes == left::headers_and_osabi)
      wanted.push_back(75);
    EXPECT_EQ(changed, wanted);
    if (row.bytes != left::as_it_was) {
      EXPECT_EQ(std::string(after.begin() + 24, after.begin() + 36), "0           ");
      EXPECT_EQ(std::string(after.begin() + 48, after.begin() + 56), "644     ");
    }
    if (row.bytes == left::headers_and_osabi) {
      EXPECT_EQ(after[75], 9);
    }
  }
}

}  // namespace
