// The verdict, called directly: one row per row of the verdict table in
// docs/HACKING.md, from the facts the steps found and the request as the
// driver digests it; and which of several .note.GNU-stack sections the
// inventory names as the place of the stack mark.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "edit/edit_file.h"
#include "edit/object_verdict.h"
#include "elf_image.h"
#include "harness.h"

using namespace hexquill;
using namespace hqtest;

namespace {

// What a row's command asked for.
enum class asked : unsigned char {
  header,             // --output-osabi
  features,           // --disable-x86-feature
  features_header,    // both
  mark,               // --mark of a property bit
  mark_check,         // the same under --check
  unmark_stack,       // --unmark execstack
  unmark_stack_type,  // --unmark execstack --output-type
  deterministic_header,
};

// Builds a request by setting just the fields a row's options stand for, starting from the
// defaults. Each call returns a fresh one, so rows cannot affect each other.
edit_request request_for(asked what)
{
  edit_request r;
  switch (what) {
  case asked::header: r.header.output_osabi = 9; break;
  case asked::features: r.disable_features = 2; break;
  case asked::features_header:
    r.disable_features = 2;
    r.header.output_osabi = 9;
    break;
  // The check differs from the plain mark in its write policy alone, so it falls through to set
  // the same property bit.
  case asked::mark_check: r.writes = write_policy::check_only; [[fallthrough]];
  case asked::mark: r.properties[0].set = 1; break;
  case asked::unmark_stack: r.execstack = false; break;
  case asked::unmark_stack_type:
    r.execstack = false;
    // Zero still counts as a field asked for: with the stack mark unreached, the rows below expect
    // unchanged for this request but passed over for unmark_stack, which sets no header field.
    r.header.output_type = 0;
    break;
  case asked::deterministic_header:
    r.member_headers = member_header_policy::deterministic;
    r.header.output_osabi = 9;
    break;
  }
  // Comes after the switch because the policies are derived from the fields set there; digesting
  // earlier would leave them at their defaults.
  digest_request(r);
  return r;
}

constexpr object_verdict changed = object_verdict::changed, unchanged = object_verdict::unchanged,
                         passed = object_verdict::passed_over, failed = object_verdict::failed;

property_facts properties(bool other_machine, bool wanted, bool changes, bool missing)
{
  // The four values are matched by position, so the parameters must keep the order of the members
  // of property_facts: swapped bools would still compile.
  return {other_machine, wanted, changes, missing};
}

struct verdict_row {
  const char *rule;  // the table's row
  asked request;
  object_facts facts;
  object_verdict verdict;
};

// Facts with just the header's verdict set; everything else keeps its default, so a row spells out
// only what its rule depends on.
object_facts header(object_verdict v)
{
  object_facts f;
  f.header = v;
  return f;
}

// Takes the facts by value and returns the altered copy, which lets a row be one expression. The
// parameter is a plain function pointer, so the lambdas in the table cannot capture anything.
object_facts with(object_facts f, void (*more)(object_facts &))
{
  more(f);
  return f;
}

// Rows with equal facts and different requests show where the request itself decides: an absent
// property with a bit to set is changed under --mark but passed over under the x86 feature
// options. The member triples differ in the same telling way: {true, true, false} makes a changed
// header fail, while {true, false, true} lifts a passed-over object to changed and leaves a failed
// one failed.
const verdict_row rows[] = {
    {"a later plan or write failed", asked::header, with(header(changed), [](object_facts &f) { f.failed = true; }),
     failed},
    {"the header failed", asked::header, header(failed), failed},
    {"a member header failed", asked::deterministic_header,
     with(header(changed), [](object_facts &f) { f.members = {true, true, false}; }), failed},
    {"not ELF or an input condition, --ignore-unmatched", asked::mark,
     with(header(passed), [](object_facts &f) { f.properties = properties(false, true, true, false); }), passed},
    {"x86 feature options unreached, header as wanted, no header field asked", asked::features,
     with(header(unchanged), [](object_facts &f) { f.unreached = true; }), passed},
    {"x86 feature options unreached, header as wanted, a header field asked", asked::features_header,
     with(header(unchanged), [](object_facts &f) { f.unreached = true; }), unchanged},
    {"x86 feature options unreached, header changed", asked::features_header,
     with(header(changed), [](object_facts &f) { f.unreached = true; }), changed},
    {"x86 feature options, another machine, header changed", asked::features_header,
     with(header(changed), [](object_facts &f) { f.properties = properties(true, false, false, false); }), changed},
    {"x86 feature options, another machine, header as wanted", asked::features,
     with(header(unchanged), [](object_facts &f) { f.properties = properties(true, false, false, false); }), passed},
    {"a present property changes", asked::mark,
     with(header(unchanged), [](object_facts &f) { f.properties = properties(false, true, true, false); }), changed},
    {"the header changed, no property changes", asked::mark,
     with(header(changed), [](object_facts &f) { f.properties = properties(false, true, false, false); }), changed},
    {"the machine carries none of the requested properties", asked::mark,
     with(header(unchanged), [](object_facts &f) { f.properties = properties(false, false, false, false); }), passed},
    {"a bit to set in an absent property, --check", asked::mark_check,
     with(header(unchanged), [](object_facts &f) { f.properties = properties(false, true, false, true); }), changed},
    {"a bit to set in an absent property, --mark", asked::mark,
     with(header(unchanged), [](object_facts &f) { f.properties = properties(false, true, false, true); }), changed},
    {"a bit to set in an absent property, x86 feature options", asked::features,
     with(header(unchanged), [](object_facts &f) { f.properties = properties(false, true, false, true); }), passed},
    {"every requested property as wanted", asked::mark,
     with(header(unchanged), [](object_facts &f) { f.properties = properties(false, true, false, false); }),
     unchanged},
    {"stack mark unreached, no property, no header field asked", asked::unmark_stack,
     with(header(unchanged), [](object_facts &f) { f.stack = stack_facts{false, false}; }), passed},
    {"stack mark unreached, a header field asked: as the header", asked::unmark_stack_type,
     with(header(unchanged), [](object_facts &f) { f.stack = stack_facts{false, false}; }), unchanged},
    {"stack mark unreached, header changed: as so far", asked::unmark_stack_type,
     with(header(changed), [](object_facts &f) { f.stack = stack_facts{false, false}; }), changed},
    {"a flag byte changes", asked::unmark_stack,
     with(header(unchanged), [](object_facts &f) { f.stack = stack_facts{true, true}; }), changed},
    {"stack reached after the property step passed over", asked::mark,
     with(header(unchanged),
          [](object_facts &f) {
            // On their own these property facts give passed over, as in the row for a machine that
            // carries none of the properties. The stack mark reached below, with nothing to
            // change, raises the result to unchanged.
            f.properties = properties(false, false, false, false);
            f.stack = stack_facts{true, false};
          }),
     unchanged},
    {"a member header changes, the object passed over", asked::deterministic_header,
     with(header(passed), [](object_facts &f) { f.members = {true, false, true}; }), changed},
    {"a member header changes, the object failed", asked::deterministic_header,
     with(header(failed), [](object_facts &f) { f.members = {true, false, true}; }), failed},
};

TEST(verdict_table, one_row_per_rule)
{
  // Indexed by the enumerator's value, so the order must follow object_verdict: changed,
  // unchanged, passed_over, failed. Comparing words instead of numbers makes a failed row
  // readable.
  const char *words[] = {"changed", "already as wanted", "passed over", "failed"};
  for (const verdict_row &row : rows) {
    SCOPED_TRACE(row.rule);
    EXPECT_STREQ(words[static_cast<int>(decide_verdict(row.facts, request_for(row.request)))],
                 words[static_cast<int>(row.verdict)]);
  }
}

// An empty request's policies are the defaults, so a request that is not
// digested asks for nothing more than one that is.
TEST(verdict_table, an_empty_request_digests_to_the_default_policies)
{
  edit_request r;
  digest_request(r);
  EXPECT_TRUE(r.policies == edit_policies{});
}

// Which place the inventory names.
class marks_sink final : public outcome_sink {
public:
  // Each call overwrites the last, so this suits a run over a single object. The optional stays
  // empty if no object is ever reported, which the test checks before it reads the marks.
  void object_done(const object_name &, const object_outcome &outcome) override { marks = outcome.marks; }
  std::optional<object_marks> marks;
};

struct stack_sections_row {
  const char *flags;  // one letter per .note.GNU-stack section: x asks for an executable stack
  size_t named;       // which one the inventory names, from 0
  stack_state state;
};

// Assembles an object with several stack sections, finds their table indexes through llvm-readelf,
// and compares the file offset the inventory reports with one worked out from the section header
// table.
TEST(verdict_table, the_inventory_names_the_first_section_that_asks_for_code_else_the_first)
{
  // In \"xx-\" two sections ask for code and the first is named; in \"--x\" the search has to go
  // past two that do not. With none asking, index 0 is named.
  const stack_sections_row sections_rows[] = {
      {"-x-", 1, stack_state::executable},
      {"---", 0, stack_state::not_executable},
      {"xx-", 0, stack_state::executable},
      {"--x", 2, stack_state::executable},
  };
  for (const stack_sections_row &row : sections_rows) {
    SCOPED_TRACE(row.flags);
    scratch_dir dir;
    std::string source = ".text\nnop\n";
    // The unique number keeps sections of the same name apart; without it the directives would not
    // give one section each. For \"-x-\" the flags are empty, x and empty, with numbers 1, 2 and
    // 3.
    for (size_t k = 0; row.flags[k] != '\0'; ++k)
      source += std::string(".section .note.GNU-stack,\"") + (row.flags[k] == 'x' ? "x" : "") +
                "\",@progbits,unique," + std::to_string(k + 1) + "\n";
    write_text(dir / "s.s", source);
    ASSERT_TRUE(shell("cd " + dir.path() + " && clang --target=x86_64-linux-gnu -c s.s -o s.o"));
    // The sections in table order, by the reader's count.
    std::string listing;
    ASSERT_TRUE(shell("llvm-readelf -S --wide " + dir.path() + "/s.o", &listing));
    std::vector<size_t> indexes;
    // From each match of the name, the nearest '[' before it opens that line's index column.
    // Advancing by one keeps the next search from finding the same match again.
    for (size_t at = 0; (at = listing.find(".note.GNU-stack", at)) != std::string::npos; ++at) {
      size_t open = listing.rfind('[', at);
      // stoul skips the padding after the bracket and stops at the closing one, so \"[ 4]\" gives
      // 4.
      indexes.push_back(std::stoul(listing.substr(open + 1)));
    }
    // Guards the lookup by row.named below and shows that the assembler kept one section per
    // letter.
    ASSERT_EQ(indexes.size(), std::string(row.flags).size());
    bytes image = read_file(dir / "s.o");
    // e_shoff, the file offset of the section header table, is the 8-byte field at 0x28 of a
    // 64-bit ELF header.
    uint64_t shoff = word_at(image, 0x28, 8);

    edit_request request;
    request.writes = write_policy::inventory;
    // The write policy has to be set before this call, as the digest works from the request's
    // fields.
    digest_request(request);
    collecting_sink sink;
    marks_sink seen;
    system_opener opener;
    const edit_context context{request, sink, opener, nullptr, &seen};
    ASSERT_EQ(edit_one_file(context, (dir / "s.o").c_str()), status::ok);
    EXPECT_EQ(sink.text(), "");
    ASSERT_TRUE(seen.marks.has_value());
    EXPECT_EQ(seen.marks->stack.state, row.state);
    // The low byte of the named section's sh_flags (8 bytes in).
    EXPECT_EQ(seen.marks->stack.place.offset, shoff + indexes[row.named] * 64 + 8);
    // One byte is enough: the executable flag is 0x4, and in this little-endian file the lowest
    // byte of sh_flags comes first.
    EXPECT_EQ(seen.marks->stack.place.size, 1u);
  }
}

}  // namespace
