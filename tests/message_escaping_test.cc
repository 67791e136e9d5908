// Text from outside (names from archives and lists, option values, the
// list's own path) reaches standard output and standard error escaped:
// C0 controls, DEL and C1 controls, the last as a lone byte or as UTF-8,
// as octal; other well-formed UTF-8 as it stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "support/diag.h"

using namespace hqtest;

namespace {

TEST(escaping, controls_of_every_kind_and_nothing_else)
{
  struct escape_case {
    const char *what;
    std::string text;
    std::string escaped;
  };
  const escape_case cases[] = {
      {"plain", "lib/a.o", "lib/a.o"},
      {"newline, tab, backslash", "a\nb\tc\\d", "a\\nb\\tc\\\\d"},
      {"other C0 and DEL", "\x01\x1b[2J\x7f", "\\001\\033[2J\\177"},
      {"C1 as a lone byte", "a\x9b" "1m\x80\x9f", "a\\2331m\\200\\237"},
      {"C1 as UTF-8", "a\xc2\x9b" "1m\xc2\x80", "a\\302\\2331m\\302\\200"},
      {"the first character after C1 is printable", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
      {"UTF-8 whose continuation bytes are 0x80-0x9f",
       "\xc3\x9b \xe2\x82\xac \xe2\x82\x9b \xf0\x9f\x98\x80", "\xc3\x9b \xe2\x82\xac \xe2\x82\x9b \xf0\x9f\x98\x80"},
      {"a cut sequence leaves its continuation byte lone", "\xe2\x82x", "\xe2\\202x"},
      {"an overlong form is not UTF-8", "\xc1\x9b", "\xc1\\233"},
      {"Latin-1 bytes above C1 stay", "caf\xe9", "caf\xe9"},
  };
  for (const escape_case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hexquill::escaped_name(c.text), c.escaped);
    EXPECT_EQ(hexquill::holds_control(c.text), c.escaped != c.text);
  }
  // A message shows a backslash as it stands unless a control needs escaping.
  EXPECT_EQ(hexquill::message_text("a\\b"), "a\\b");
  EXPECT_EQ(hexquill::message_text("a\\b\x9b"), "a\\\\b\\233");
}

// Option values, from the command line or a response file, and the
// scanner's messages.
TEST(escaping, option_values_in_messages)
{
  scratch_dir dir;
  std::string object = copy_sample(dir, "x86_64-linux-gnu");
  bytes before = read_file(object);
  struct option_case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string tool = HEXQUILL_BINARY;
  const option_case cases[] = {
      {{"--output-mach", "x\x9b" "2J\n"}, tool_error("Unknown machine type: x\\2332J\\n\n")},
      {{"--input-type", "\x1b[31m"}, tool_error("Unknown type: \\033[31m\n")},
      {{"--output-osabi", "Free\xc2\x9b" "BSD"}, tool_error("Unknown OSABI: Free\\302\\233BSD\n")},
      {{"--enable-x86-feature", "ibt\r"}, tool_error("Unknown x86 feature: ibt\\015\n")},
      {{"--output-abiversion", "1\x7f"}, tool_error("Invalid ABIVERSION: 1\\177\n")},
      {{"--output-mach", "back\\slash"}, tool_error("Unknown machine type: back\\slash\n")},
      {{"--out\x9b" "put", "--output-type", "exec"}, tool + ": unrecognized option `--out\\233put'\n"},
      {{"-\x1b", "--output-type", "exec"}, tool + ": invalid option -- \\033\n"},
  };
  for (const option_case &c : cases) {
    std::vector<std::string> args = c.args;
    SCOPED_TRACE(args[0]);
    args.push_back(object);
    run_result r = run_tool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(r.out, "");
  }
  // The same value from a response file.
  write_text(dir / "args", "--output-osabi 'a\x9b\nb' x.o\n");
  std::string response = "@";  // appended: the compiler misreads "@" + string here
  response += dir / "args";
  run_result r = run_tool({response}, {{}, false, dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error("Unknown OSABI: a\\233\\nb\n"));
  EXPECT_EQ(read_file(object), before);
}

// Member names with C1 controls, in report lines and in messages; the
// path of a list that cannot be opened.
TEST(escaping, names_from_archives_and_lists)
{
  scratch_dir dir;
  const std::string lone = "m\x9b" "1.o", encoded = "m\xc2\x9b" "2.o", text = "n\x9b.txt";
  copy_sample(dir, "x86_64-linux-gnu", lone);
  copy_sample(dir, "x86_64-linux-gnu", encoded);
  write_text(dir / text, "not an object\n");
  ASSERT_TRUE(shell("cd '" + dir.path() + "' && ar rc lib.a m*.o n*.txt"));
  run_result r = run_tool({"--report", "--output-osabi", "FreeBSD", "lib.a"}, {{}, false, dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "lib.a(m\\2331.o): EI_OSABI none -> FreeBSD\n"
                   "lib.a(m\\302\\2332.o): EI_OSABI none -> FreeBSD\n"
                   "hexquill: 2 changed, 0 already as wanted, 0 passed over, 1 failed\n");
  EXPECT_EQ(r.err, tool_error("lib.a(n\\233.txt): Failed to read ELF header\n"));

  bytes archive = read_file(dir / "lib.a");
  r = run_tool({"--output-osabi", "none", "--files0-from=no\nlist\x9b", "lib.a"}, {{}, false, dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error("no\\nlist\\233: Failed to read file names: No such file or directory\n"));
  EXPECT_EQ(read_file(dir / "lib.a"), archive);
}

}  // namespace
