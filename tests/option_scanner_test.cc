// In-process tests of the option scanner: each case starts a fresh scan
// with optind = 0, calls getopt_long step by step and checks the return
// value, optarg, optopt, optind, longindex, the exact message text, and
// finally the order of the argument vector.
#include "cmdline/option_scanner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/options.h"
#include "harness.h"

namespace {

using hexquill::long_option;

// The tool's own table and option string.
const long_option *const tool_options = hexquill::long_options.data();
const char *const tool_optstring = hexquill::short_options;

// Where the table puts an option, as longindex reports it.
int row_of(const char *name)
{
  // The temporary std::string makes this a comparison of characters; comparing the two char
  // pointers would tell only whether both point at the same literal.
  for (size_t i = 0; i < hexquill::option_count; ++i)
    if (std::string(hexquill::option_table[i].name) == name)
      return static_cast<int>(i);
  // A name the table lacks gives -1, which is neither a row nor the sentinel -7, so a step that
  // expects it cannot pass by chance.
  return -1;
}
// These two rows are looked up, so steps using them hold when rows are added above them. The
// literal rows 0, 1, 3, 5 and 8 in the cases below do rest on the order of the table.
const int help_row = row_of("help");
const int version_row = row_of("version");

// Element 0 differs from the tool name on purpose: messages must use it.
const char program[] = "./hq-under-test";

// The value is no option letter, no row number and not the 0 that an ambiguous name leaves in
// optopt, so finding it after a call shows that nothing was written there.
constexpr int untouched = -7;  // optopt and longindex sentinel

// Expected state after one call. The steps of a case share one scanner, so a step also depends on
// what the calls before it left behind.
struct step {
  int ret;
  const char *optarg;  // nullptr: optarg must be null
  // The sentinel is stored once per scan, so the value left by an error is expected in later steps
  // too: after "-xh" has reported 'x', the step for 'h' still has 'x' here.
  int optopt;
  // While options remain this is the next element to look at, counted from element 0. Once ret is
  // -1 it is the first file argument of the reordered vector, or argc if there is none.
  int optind;
  int longindex;
  // Kept as a bare pointer, so the string behind it must outlive the step: a constant below, a
  // local of the test, or a temporary that lasts until run_case returns.
  const char *err;  // exact stderr text of this call
};

// Rows are initialised by position. The members with defaults come last, and a row that sets a
// late one, such as opterr, has to spell out the ones before it.
struct scan_case {
  const char *name;
  std::vector<std::string> args;  // after element 0
  std::vector<step> steps;
  // An empty list is read as "same as args". The case without any arguments fits this too, because
  // its args are empty as well.
  std::vector<std::string> final_args;  // empty: unchanged
  hexquill::argument_order order = hexquill::argument_order::permute;
  const char *optstring = tool_optstring;
  const long_option *longopts = tool_options;
  int opterr = 1;
};

// The scanner must hand out pointers into the caller's texts, never copies.
bool points_into(const char *p, std::vector<std::string> &storage)
{
  // The end is included because the terminating null belongs to the text: for "--input-mach=" the
  // empty optarg points exactly at data() + size().
  for (auto &s : storage)
    if (p >= s.data() && p <= s.data() + s.size())
      return true;
  return false;
}

// Runs one scan for exactly the listed steps, comparing after each call, and then compares the
// vector. The checks are EXPECTs, so later steps still run and show how the state went on after a
// mismatch.
void run_case(const scan_case &c)
{
  SCOPED_TRACE(c.name);
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), c.args.begin(), c.args.end());
  // These pointers go into the strings' own buffers, so storage must not grow from here on: a
  // reallocation moves short strings and would leave argv dangling.
  std::vector<char *> argv;
  for (auto &s : storage)
    argv.push_back(s.data());
  // The vector ends in a null pointer as main's does, and the last check of the function wants it
  // still in place.
  argv.push_back(nullptr);
  int argc = static_cast<int>(storage.size());

  hexquill::option_scanner scanner;
  scanner.order = c.order;
  hqtest::collecting_sink sink;
  // The 0 makes the first call start anew, and that call takes up the order set above.
  scanner.optind = 0;
  scanner.opterr = c.opterr;
  scanner.optopt = untouched;

  // Calls end with the listed steps, not with -1. The POSIX row for "-vx" stops after the '?', so
  // its vector is compared in the state that call left.
  for (size_t i = 0; i < c.steps.size(); i++) {
    const step &want = c.steps[i];
    SCOPED_TRACE("call " + std::to_string(i + 1));
    // Set again for every call, unlike optopt, so that a row number from an earlier long option
    // cannot pass for a result of this one.
    int longindex = untouched;
    int ret = hexquill::getopt_long(scanner, sink, argc, argv.data(), c.optstring, c.longopts, &longindex);
    // Taken after each call, so a message is compared with the step that caused it and a quiet
    // call has to yield an empty text.
    std::string err = sink.take();

    EXPECT_EQ(ret, want.ret);
    // Null and the empty string are different results: "--help" gives null, "--input-mach=" gives
    // "".
    if (want.optarg == nullptr) {
      EXPECT_EQ(scanner.optarg, nullptr);
    } else if (scanner.optarg == nullptr) {
      // A branch of its own, so that the failure shows the expected text and no null pointer
      // reaches the checks below.
      ADD_FAILURE() << "optarg is null, expected \"" << want.optarg << "\"";
    } else {
      EXPECT_STREQ(scanner.optarg, want.optarg);
      EXPECT_TRUE(points_into(scanner.optarg, storage));
    }
    EXPECT_EQ(scanner.optopt, want.optopt);
    EXPECT_EQ(scanner.optind, want.optind);
    EXPECT_EQ(longindex, want.longindex);
    EXPECT_EQ(err, want.err);
  }

  // Element 0 takes part in the comparison, so a permutation that moved the program name would
  // show.
  std::vector<std::string> expected{program};
  const auto &tail = c.final_args.empty() ? c.args : c.final_args;
  expected.insert(expected.end(), tail.begin(), tail.end());
  // The closing null is left out because building a std::string from a null pointer is undefined.
  std::vector<std::string> actual(argv.begin(), argv.end() - 1);
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(argv[argc], nullptr);
}

constexpr int U = untouched;

// Messages start with element 0 of the vector, which is why the prefix comes from program and not
// from the tool's name.
std::string msg(const std::string &text)
{
  return std::string(program) + ": " + text;
}

// Holds message texts for the lifetime of the tables below.
const std::string m_invalid_x = msg("invalid option -- x\n");
// Under the POSIX order "-vx" is expected to give this wording, under the permuting order the one
// above.
const std::string m_illegal_x = msg("illegal option -- x\n");
const std::string m_amb_in = msg("option `--in' is ambiguous\n");
const std::string m_amb_input = msg("option `--input' is ambiguous\n");
const std::string m_amb_o = msg("option `--o' is ambiguous\n");
// The whole element is shown, although only the part before '=' is matched against the table.
const std::string m_amb_in_x = msg("option `--in=x' is ambiguous\n");
const std::string m_amb_eq_x = msg("option `--=x' is ambiguous\n");
const std::string m_unrec_foo = msg("unrecognized option `--foo=bar'\n");
const std::string m_unrec_dash = msg("unrecognized option `---x'\n");
const std::string m_noarg_help = msg("option `--help' doesn't allow an argument\n");
// The case passes "--vers=1", so the full name in this text must come from the matched row.
const std::string m_noarg_version = msg("option `--version' doesn't allow an argument\n");
const std::string m_req_input = msg("option `--input-mach' requires an argument\n");
// A missing argument is reported with the name as it was typed, unlike the refused argument above,
// which shows the name in the table.
const std::string m_req_abbrev = msg("option `--input-ma' requires an argument\n");

// In the first case a.o is skipped, the option and its value are read from elements 2 and 3, and
// optind becomes 4. The closing call moves those two in front of a.o, so optind drops to 3, the
// new place of a.o. A terminator is moved in the same way, and what follows it stays where it is.
TEST(OptionScanner, PermutationAndTerminator)
{
  const scan_case cases[] = {
      {"option with separate argument moves in front",
       {"a.o", "--output-mach", "x86-64", "b.o"},
       {{151, "x86-64", U, 4, 1, ""}, {-1, nullptr, U, 3, U, ""}},
       {"--output-mach", "x86-64", "a.o", "b.o"}},
      {"several runs keep their order",
       {"a.o", "-h", "b.o", "c.o", "--output-type=exec", "d.o", "-v", "e.o"},
       {{'h', nullptr, U, 3, U, ""},
        {153, "exec", U, 6, 3, ""},
        {'v', nullptr, U, 8, U, ""},
        {-1, nullptr, U, 4, U, ""}},
       {"-h", "--output-type=exec", "-v", "a.o", "b.o", "c.o", "d.o", "e.o"}},
      {"POSIX order stops at the first non-option",
       {"a.o", "--output-mach", "x86-64", "b.o"},
       {{-1, nullptr, U, 1, U, ""}},
       {},
       hexquill::argument_order::posix},
      {"POSIX order keeps options before the first non-option",
       {"-h", "a.o", "-v"},
       {{'h', nullptr, U, 2, U, ""}, {-1, nullptr, U, 2, U, ""}},
       {},
       hexquill::argument_order::posix},
      {"terminator moves in front of skipped non-options",
       {"a.o", "--", "b.o"},
       {{-1, nullptr, U, 2, U, ""}},
       {"--", "a.o", "b.o"}},
      {"terminator after an option",
       {"-h", "a.o", "--", "-v", "b.o"},
       {{'h', nullptr, U, 2, U, ""}, {-1, nullptr, U, 3, U, ""}},
       {"-h", "--", "a.o", "-v", "b.o"}},
      {"elements after the terminator are files",
       {"--", "-x.o"},
       {{-1, nullptr, U, 2, U, ""}},
       {}},
      {"terminator as the last element",
       {"-v", "--"},
       {{'v', nullptr, U, 2, U, ""}, {-1, nullptr, U, 3, U, ""}},
       {}},
      {"terminator in POSIX order",
       {"--", "-h"},
       {{-1, nullptr, U, 2, U, ""}},
       {},
       hexquill::argument_order::posix},
      {"lone dash is a file argument",
       {"-", "-h"},
       {{'h', nullptr, U, 3, U, ""}, {-1, nullptr, U, 2, U, ""}},
       {"-h", "-"}},
      {"no arguments at all", {}, {{-1, nullptr, U, 1, U, ""}}, {}},
  };
  for (const auto &c : cases)
    run_case(c);
}

// optind stays on the element while letters of it remain: "-hv" gives 'h' with 1 and 'v' with 2.
// An invalid letter uses up itself alone, so "-xh" still yields 'h' in the next call.
TEST(OptionScanner, ShortClusters)
{
  const scan_case cases[] = {
      {"-hv advances optind only with the last letter",
       {"-hv", "a.o"},
       {{'h', nullptr, U, 1, U, ""}, {'v', nullptr, U, 2, U, ""}, {-1, nullptr, U, 2, U, ""}},
       {}},
      {"-vx reports the invalid letter",
       {"-vx"},
       {{'v', nullptr, U, 1, U, ""}, {'?', nullptr, 'x', 2, U, m_invalid_x.c_str()},
        {-1, nullptr, 'x', 2, U, ""}},
       {}},
      {"POSIX order says illegal",
       {"-vx"},
       {{'v', nullptr, U, 1, U, ""}, {'?', nullptr, 'x', 2, U, m_illegal_x.c_str()}},
       {},
       hexquill::argument_order::posix},
      {"the cluster goes on after an invalid letter",
       {"-xh"},
       {{'?', nullptr, 'x', 1, U, m_invalid_x.c_str()}, {'h', nullptr, 'x', 2, U, ""}},
       {}},
      {"opterr 0 keeps quiet with the same state",
       {"-xh"},
       {{'?', nullptr, 'x', 1, U, ""}, {'h', nullptr, 'x', 2, U, ""}},
       {},
       hexquill::argument_order::permute,
       tool_optstring,
       tool_options,
       0},
  };
  for (const auto &c : cases)
    run_case(c);
}

// A prefix counts if it fits one row only. The empty name in "--=x" begins every row and is
// therefore ambiguous, while "---x" looks for "-x" and finds none. Both kinds of error leave 0 in
// optopt and do not touch longindex.
TEST(OptionScanner, LongMatching)
{
  const scan_case cases[] = {
      {"unique prefixes", {"--h", "--v"},
       {{'h', nullptr, U, 2, help_row, ""}, {'v', nullptr, U, 3, version_row, ""}, {-1, nullptr, U, 3, U, ""}},
       {}},
      {"--input-m selects input-mach", {"--input-m", "i386"},
       {{150, "i386", U, 3, 0, ""}},
       {}},
      {"--in is ambiguous", {"--in", "a.o"},
       {{'?', nullptr, 0, 2, U, m_amb_in.c_str()}, {-1, nullptr, 0, 2, U, ""}},
       {}},
      {"--input is ambiguous", {"--input"},
       {{'?', nullptr, 0, 2, U, m_amb_input.c_str()}},
       {}},
      {"--o is ambiguous", {"--o"},
       {{'?', nullptr, 0, 2, U, m_amb_o.c_str()}},
       {}},
      {"--in=x is ambiguous and shown whole", {"--in=x", "-h"},
       {{'?', nullptr, 0, 2, U, m_amb_in_x.c_str()}, {'h', nullptr, 0, 3, U, ""}},
       {}},
      {"--=x has an empty name part", {"--=x"},
       {{'?', nullptr, 0, 2, U, m_amb_eq_x.c_str()}},
       {}},
      {"--foo=bar is unrecognised", {"--foo=bar", "-v"},
       {{'?', nullptr, 0, 2, U, m_unrec_foo.c_str()}, {'v', nullptr, 0, 3, U, ""}},
       {}},
      {"---x is unrecognised", {"---x"},
       {{'?', nullptr, 0, 2, U, m_unrec_dash.c_str()}},
       {}},
      {"opterr 0 keeps the ambiguity quiet", {"--in=x"},
       {{'?', nullptr, 0, 2, U, ""}},
       {},
       hexquill::argument_order::permute,
       tool_optstring,
       tool_options,
       0},
  };
  for (const auto &c : cases)
    run_case(c);
}

// Once a row has been matched, an error puts its code into optopt, 150 for input-mach, instead of
// 0. A required argument takes the next element unseen: after "--enable-x86-feature --" the "--"
// is a value, so the scan goes on and still finds "-h".
TEST(OptionScanner, LongArguments)
{
  const scan_case cases[] = {
      {"--help=yes", {"--help=yes", "a.o"},
       {{'?', nullptr, 'h', 2, U, m_noarg_help.c_str()}, {-1, nullptr, 'h', 2, U, ""}},
       {}},
      {"abbreviation names the full entry", {"--vers=1"},
       {{'?', nullptr, 'v', 2, U, m_noarg_version.c_str()}},
       {}},
      {"missing argument at the end", {"a.o", "--input-mach"},
       {{'?', nullptr, 150, 3, U, m_req_input.c_str()}, {-1, nullptr, 150, 2, U, ""}},
       {"--input-mach", "a.o"}},
      {"missing argument shows the abbreviation", {"--input-ma"},
       {{'?', nullptr, 150, 2, U, m_req_abbrev.c_str()}},
       {}},
      {"empty argument after '='", {"--input-mach="},
       {{150, "", U, 2, 0, ""}},
       {}},
      {"argument after '=' keeps later '='", {"--output-osabi=a=b"},
       {{155, "a=b", U, 2, 5, ""}},
       {}},
      {"next element is taken whatever it looks like", {"--input-mach", "--help"},
       {{150, "--help", U, 3, 0, ""}, {-1, nullptr, U, 3, U, ""}},
       {}},
      {"terminator taken as an argument", {"--enable-x86-feature", "--", "-h"},
       {{158, "--", U, 3, 8, ""}, {'h', nullptr, U, 4, U, ""}},
       {}},
  };
  for (const auto &c : cases)
    run_case(c);
}

// In "a:b::c" the letter a requires an argument, b takes one only when attached, and c takes none.
// With a null table the second dash of "--c" is read as a letter, so the element gives '?' for '-'
// and then 'c'.
TEST(OptionScanner, ShortArguments)
{
  const std::string m_req_a = msg("option requires an argument -- a\n");
  const std::string m_colon = msg("invalid option -- :\n");
  const std::string m_dash = msg("invalid option -- -\n");
  const scan_case cases[] = {
      {"required, attached", {"-afoo", "x"},
       {{'a', "foo", U, 2, U, ""}},
       {}, hexquill::argument_order::permute, "a:b::c", nullptr},
      {"required, separate, even a dash", {"-a", "-c"},
       {{'a', "-c", U, 3, U, ""}, {-1, nullptr, U, 3, U, ""}},
       {}, hexquill::argument_order::permute, "a:b::c", nullptr},
      {"required after a letter of the cluster", {"-ca", "x"},
       {{'c', nullptr, U, 1, U, ""}, {'a', "x", U, 3, U, ""}},
       {}, hexquill::argument_order::permute, "a:b::c", nullptr},
      {"required, missing", {"-ca"},
       {{'c', nullptr, U, 1, U, ""}, {'?', nullptr, 'a', 2, U, m_req_a.c_str()},
        {-1, nullptr, 'a', 2, U, ""}},
       {}, hexquill::argument_order::permute, "a:b::c", nullptr},
      {"optional, attached", {"-bval"},
       {{'b', "val", U, 2, U, ""}},
       {}, hexquill::argument_order::permute, "a:b::c", nullptr},
      {"optional never takes the next element", {"-b", "val"},
       {{'b', nullptr, U, 2, U, ""}, {-1, nullptr, U, 2, U, ""}},
       {}, hexquill::argument_order::permute, "a:b::c", nullptr},
      {"colon is never a letter", {"-:"},
       {{'?', nullptr, ':', 2, U, m_colon.c_str()}},
       {}, hexquill::argument_order::permute, "a:b::c", nullptr},
      {"without a table --x is a cluster", {"--c"},
       {{'?', nullptr, '-', 1, U, m_dash.c_str()}, {'c', nullptr, '-', 2, U, ""}},
       {}, hexquill::argument_order::permute, "a:b::c", nullptr},
  };
  for (const auto &c : cases)
    run_case(c);
}

// "--format" is also a prefix of format-long and format-wide, so stopping at the first candidates
// would call it ambiguous. With flag set, the call returns 0 and stores the row's value through
// the pointer.
TEST(OptionScanner, FullNameWinsWherever)
{
  // Written by the scanner through flag. The values 3 and 4 differ, so each check shows which
  // table the match came from.
  int chosen = 0;
  const long_option exact_last[] = {
      {"format-long", 0, nullptr, 1},
      {"format-wide", 0, nullptr, 2},
      {"format", 0, &chosen, 3},
      {nullptr, 0, nullptr, 0},
  };
  const long_option exact_first[] = {
      {"format", 0, &chosen, 4},
      {"format-long", 0, nullptr, 1},
      {nullptr, 0, nullptr, 0},
  };
  run_case({"exact match after two candidates", {"--format"},
            {{0, nullptr, U, 2, 2, ""}}, {}, hexquill::argument_order::permute, "", exact_last});
  EXPECT_EQ(chosen, 3);
  run_case({"exact match before a candidate", {"--format"},
            {{0, nullptr, U, 2, 0, ""}}, {}, hexquill::argument_order::permute, "", exact_first});
  EXPECT_EQ(chosen, 4);
  // The error path stores nothing through flag.
  chosen = 0;
  // optopt still receives the row's value 4. The temporary message text lives to the end of this
  // full expression, and so for the whole of run_case.
  run_case({"flag untouched on error", {"--format=x"},
            {{'?', nullptr, 4, 2, U, msg("option `--format' doesn't allow an argument\n").c_str()}},
            {}, hexquill::argument_order::permute, "", exact_first});
  EXPECT_EQ(chosen, 0);
}

// Drives one scanner by hand through three scans, since run_case makes a new one each time and
// passes a longindex.
TEST(OptionScanner, NullLongIndexAndRestart)
{
  std::string a0 = program, a1 = "-hv", a2 = "--version";
  char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  hexquill::option_scanner scanner;
  hqtest::collecting_sink sink;
  scanner.optind = 0;
  scanner.opterr = 1;
  EXPECT_EQ(hexquill::getopt_long(scanner, sink, 3, argv, tool_optstring, tool_options, nullptr), 'h');
  EXPECT_EQ(scanner.optind, 1);
  // Restarting abandons the cluster in progress and takes the order anew.
  scanner.order = hexquill::argument_order::posix;
  // The first scan stopped between 'h' and 'v' of "-hv". After the restart 'h' has to come again;
  // a kept cluster position would give 'v'.
  scanner.optind = 0;
  EXPECT_EQ(hexquill::getopt_long(scanner, sink, 3, argv, tool_optstring, tool_options, nullptr), 'h');
  EXPECT_EQ(hexquill::getopt_long(scanner, sink, 3, argv, tool_optstring, tool_options, nullptr), 'v');
  // The second 'v' comes from "--version", the one long option here, and so covers writing through
  // a null longindex.
  EXPECT_EQ(hexquill::getopt_long(scanner, sink, 3, argv, tool_optstring, tool_options, nullptr), 'v');
  EXPECT_EQ(scanner.optind, 3);
  std::string b1 = "-x";
  char *argv2[] = {a0.data(), b1.data(), nullptr};
  // A restart may also switch to another vector. The order stays posix from the scan before, which
  // the word "illegal" in the last check confirms.
  scanner.optind = 0;
  EXPECT_EQ(sink.take(), "");
  EXPECT_EQ(hexquill::getopt_long(scanner, sink, 2, argv2, tool_optstring, tool_options, nullptr), '?');
  EXPECT_EQ(sink.take(), msg("illegal option -- x\n"));
}

// Each valued option of the table is scanned under its own name, with its
// value, and reported by its own code.
TEST(OptionScanner, EveryRowOfTheToolsTableIsFound)
{
  for (size_t i = 0; i < hexquill::option_count; ++i) {
    const hexquill::option_row &row = hexquill::option_table[i];
    SCOPED_TRACE(row.name);
    // A row with a value becomes two elements, so optind ends at 3; one without becomes a single
    // element and ends at 2.
    bool takes_value = hexquill::takes_value(row.kind);
    std::vector<std::string> args = {"--" + std::string(row.name)};
    if (takes_value)
      args.push_back("v");
    std::vector<step> steps = {{hexquill::option_code(i), takes_value ? "v" : nullptr, U, takes_value ? 3 : 2,
                                static_cast<int>(i), ""},
                               {-1, nullptr, U, takes_value ? 3 : 2, U, ""}};
    // The full name is passed, so a row whose name begins another row's name must still be found.
    // Every run has the title "row"; the trace above tells them apart.
    run_case({"row", args, steps, {}});
  }
}

}  // namespace
