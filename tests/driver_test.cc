// The command line as a user meets it: usage and version texts, option
// values, the per-file checks and the exit status of a whole run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

using namespace hqtest;

namespace {

// The text between the brackets of both --input-osabi and --output-osabi in the usage text, kept
// in one place so the two expected lines cannot drift apart. The tests compare whole texts, so the
// order and letter case of the names count here, though the option itself ignores case.
const char osabi_list[] =
    "none|HPUX|NetBSD|OVU|Linux|Solaris|AIX|Irix|FreeBSD|TRU64|Modesto|OpenBSD|OpenVMS|NSK|AROS|FenixOS";

// Builds the complete usage text that the tests compare with equality. --help prints it on
// standard output with the closing bug line. A usage error prints it on standard error without
// that line, so callers pass true for help and false for errors. Any new or reworded option has to
// be entered here too, or every usage test fails.
std::string usage_text(bool with_bug_line)
{
  // Adjacent literals are joined before any + is applied, so each + here has a std::string on one
  // side. Wrapping osabi_list in std::string is what makes that so: two character arrays cannot be
  // added.
  std::string text = "Usage: hexquill <option(s)> elffile(s)\n"
                     " Edit ELF header fields, program properties, the executable-stack mark\n"
                     " and archive member headers\n"
                     " The options are:\n"
                     "  --input-mach [none|i386|iamcu|l1om|k1om|x86_64]\n"
                     "                              Set input machine type\n"
                     "                              (or a number; hexquill(1) lists every name)\n"
                     "  --output-mach [none|i386|iamcu|l1om|k1om|x86_64]\n"
                     "                              Set output machine type\n"
                     "                              (or a number; hexquill(1) lists every name)\n"
                     "  --input-type [none|rel|exec|dyn]\n"
                     "                              Set input file type\n"
                     "  --output-type [none|rel|exec|dyn]\n"
                     "                              Set output file type\n"
                     "  --input-osabi [" +
                     std::string(osabi_list) +
                     "]\n"
                     "                              Set input OSABI\n"
                     "                              (or a number from 0 to 255; see hexquill(1))\n"
                     "  --output-osabi [" +
                     std::string(osabi_list) +
                     "]\n"
                     "                              Set output OSABI\n"
                     "                              (or a number from 0 to 255; see hexquill(1))\n"
                     "  --input-abiversion [0-255]  Set input ABIVERSION\n"
                     "  --output-abiversion [0-255] Set output ABIVERSION\n"
                     "  --enable-x86-feature [ibt|shstk|lam_u48|lam_u57]\n"
                     "                              Enable x86 feature\n"
                     "  --disable-x86-feature [ibt|shstk|lam_u48|lam_u57]\n"
                     "                              Disable x86 feature\n"
                     "                              (both reach only executables and shared objects)\n"
                     "  --mark NAME                 Set a program property bit\n"
                     "                              (x86-64-v4, IBT, BTI, PAC, ...; see hexquill(1))\n"
                     "  --unmark NAME               Clear a program property bit\n"
                     "                              (x86-64-v4, IBT, BTI, PAC, ...; see hexquill(1))\n"
                     "                              (and execstack: an executable stack, any machine)\n"
                     "  --deterministic             Zero archive member dates, owners; mode 644\n"
                     "                              (as an archiver's deterministic mode writes them)\n"
                     "  --ignore-unmatched          Pass over objects that do not match\n"
                     "  --report[=FORMAT]           Print a line for each changed object\n"
                     "                              (FORMAT: text, json or sarif)\n"
                     "  --check                     Change nothing; report what would change\n"
                     "  --require NAME[=VALUE],...  Report objects short of a hardening reading\n"
                     "                              (relro=full, pie, canary, ...; status 2 when one is)\n"
                     "  --files0-from FILE          Also edit the files named in FILE\n"
                     "                              (names ended by zero bytes; - is standard input)\n"
                     "  -j --jobs N                 Edit with N workers; 0: one per CPU\n"
                     "                              (the output is that of one, the default)\n"
                     "  -h --help                   Display this information\n"
                     "  -v --version                Display the version number of hexquill\n"
                     "  @file                       Read options and file names from file\n"
                     " Exit status: 0 success; 1 failure; 2 with --check, something would change\n";
  // The text is the same up to this point for both callers, so a usage error is expected to end
  // right after the exit status line.
  if (with_bug_line)
    text += "Report bugs to <https://hexquill.invalid/bugs>\n";
  return text;
}

// HEXQUILL_BUILD_VERSION must expand to a string literal, because it is joined with its neighbours
// at compile time. The expected banner thus follows the version the test was built with and needs
// no edit at a version change.
const char version_banner[] =
    "OVU hexquill (OVU Plinthkit) " HEXQUILL_BUILD_VERSION "\n"
    "Copyright (C) 2026 The hexquill developers\n"
    "This program is free software; you may redistribute it under the terms of\n"
    "the GNU General Public License version 3 or (at your option) any later version.\n"
    "This program has absolutely no warranty.\n";

// Each run also asks for an OSABI change on a real object, before the help option and after the
// version option. The file must come through all seven runs unchanged, so a request for text wins
// wherever it stands among the options.
TEST(usage, help_and_version_go_to_stdout_and_stop_the_run)
{
  scratch_dir dir;
  std::string path = copy_sample(dir, "x86_64-linux-gnu");
  bytes before = read_file(path);
  // --h and --he are accepted as shortened forms because --help is the one long option in the
  // usage text that starts that way; --v stands for --version likewise. A new long option starting
  // with h or v would make these short forms ambiguous.
  for (const char *help : {"-h", "--help", "--h", "--he"}) {
    run_result r = run_tool({"--output-osabi", "FreeBSD", help, path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage_text(true)) << help;
    EXPECT_EQ(r.err, "");
  }
  for (const char *version : {"-v", "--version", "--v"}) {
    run_result r = run_tool({version, "--output-osabi", "FreeBSD", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, version_banner);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(read_file(path), before);
}

// A run needs both a file and something to change. The --input options only say which objects to
// accept, so the last two command lines count as asking for nothing, even where the values given
// fit the object.
TEST(usage, missing_files_or_changes_print_usage_on_stderr)
{
  scratch_dir dir;
  std::string path = copy_sample(dir, "x86_64-linux-gnu");
  bytes before = read_file(path);
  const std::vector<std::vector<std::string>> command_lines = {
      {},
      {"--output-osabi", "FreeBSD"},
      {path},
      {"--input-mach", "i386", path},
      {"--input-type", "rel", "--input-osabi", "none", "--input-abiversion", "0", path},
  };
  for (const auto &args : command_lines) {
    run_result r = run_tool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage_text(false));
  }
  EXPECT_EQ(read_file(path), before);
}

// These messages start with the program's own path and quote the option between a backquote and an
// apostrophe, so they are spelled out rather than built with tool_error. x.o is never created, and
// the exact comparison shows that no message about it is added. In the second run the option
// stands last, so there is no word left to be its value.
TEST(usage, scanner_errors_are_followed_by_usage)
{
  run_result r = run_tool({"--bogus", "x.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(HEXQUILL_BINARY) + ": unrecognized option `--bogus'\n" + usage_text(false));
  r = run_tool({"x.o", "--output-osabi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            std::string(HEXQUILL_BINARY) + ": option `--output-osabi' requires an argument\n" + usage_text(false));
}

// A failure to write the text is not a success.
TEST(usage, unwritable_stdout_is_an_error)
{
  // Opening /dev/full succeeds and each write to it fails with ENOSPC, which gives the expected
  // system message. A shell is needed for the redirection, and exec lets the tool replace that
  // shell, so the status read is the tool's own.
  for (const char *option : {"--help", "--version"}) {
    run_result r = run_program(
        {"/bin/sh", "-c", std::string("exec ") + HEXQUILL_BINARY + " " + option + " >/dev/full"});
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err, tool_error("Failed to write standard output: No space left on device\n")) << option;
  }
}

// Standard output is looked at only after --help and --version: an edit,
// a usage error or a bad value with standard output unwritable or closed
// keeps its own status and messages.
TEST(usage, stdout_is_checked_only_after_help_and_version)
{
  hqtest::scratch_dir dir;
  std::string object = hqtest::copy_sample(dir, "x86_64-linux-gnu");
  std::string gone = dir / "gone.o";
  std::string quoted_object = "'";  // built by appends: the system compiler misreads "'" + string
  quoted_object += object;
  quoted_object += "'";
  std::string quoted_gone = "'";
  quoted_gone += gone;
  quoted_gone += "'";
  // The arguments are one string because a shell splits them, hence the quoted paths. The message
  // for a missing file puts the same apostrophes around the path, so quoted_gone serves both as
  // the shell word and as the start of the expected message.
  struct {
    const char *what;
    std::string arguments;
    int status;
    std::string err;
  } cases[] = {
      {"edit", "--output-osabi FreeBSD " + quoted_object, 0, ""},
      {"missing file", "--output-osabi FreeBSD " + quoted_gone, 1, tool_error(quoted_gone + ": No such file\n")},
      {"bad value", "--output-osabi Plan9 " + quoted_object, 1, tool_error("Unknown OSABI: Plan9\n")},
      {"no change asked for", quoted_object, 1, usage_text(false)},
  };
  for (const auto &c : cases) {
    // The first redirection gives a standard output that opens but refuses writes, the second
    // closes descriptor 1 altogether. A tool that checked standard output in every run would turn
    // the edit's status 0 into 1 under either of them.
    for (const char *redirect : {" >/dev/full", " >&-"}) {
      SCOPED_TRACE(std::string(c.what) + redirect);
      run_result r = run_program({"/bin/sh", "-c", std::string("exec ") + HEXQUILL_BINARY + " " + c.arguments + redirect});
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Byte 7 of an ELF file is EI_OSABI, and 9 is the number for FreeBSD. All rows share this one
  // object, so the rows that fail must also have left the edit in place.
  EXPECT_EQ(hqtest::read_file(object)[7], 9);
}

// Files and no change: --report lists, --check and --report=sarif say why
// nothing ran, before any file is opened (a missing file gets no message);
// anything else stays a usage error.
TEST(usage, files_without_a_change)
{
  hqtest::scratch_dir dir;
  std::string path = hqtest::copy_sample(dir, "x86_64-linux-gnu");
  hqtest::bytes before = hqtest::read_file(path);
  // Never created. Rows that name it expect only the line about the missing change, so an attempt
  // to open it would show up as a different message.
  std::string gone = dir / "gone.o";
  const std::string check_line =
      tool_error("--check: no change asked, so nothing to check; --report lists the marks each object carries\n");
  const std::string sarif_line = tool_error("--report=sarif: no change asked, so nothing to judge; --report or "
                                            "--report=json lists the marks each object carries\n");
  const std::string summary = "hexquill: 0 changed, 1 already as wanted, 0 passed over, 0 failed\n";
  // Some rows fix which option decides when several are given. --check beats --report in any
  // format, so its line appears even beside --report=sarif. Of two --report options the later one
  // counts: sarif followed by json lists the marks and succeeds. Format names ignore case, as TEXT
  // and Sarif show.
  struct {
    std::vector<std::string> args;
    int status;
    bool listed;  // standard output holds the object's line and the summary
    std::string err;
  } cases[] = {
      {{"--report", path}, 0, true, ""},
      {{"--report=TEXT", "--ignore-unmatched", path}, 0, true, ""},
      {{"--input-mach", "x86_64", "--report", path}, 0, true, ""},
      {{"--report=json", "--report", path}, 0, true, ""},
      {{"--check", path}, 1, false, check_line},
      {{"--check", gone}, 1, false, check_line},
      {{"--report", "--check", path}, 1, false, check_line},
      {{"--check", "--report=sarif", path}, 1, false, check_line},
      {{"--report=sarif", gone}, 1, false, sarif_line},
      {{"--report=Sarif", "--files0-from", gone}, 1, false, sarif_line},
      {{"--report=sarif", "--report=json", path}, 0, true, ""},
      // No files: the usage text, as before.
      {{"--report"}, 1, false, usage_text(false)},
      {{"--check"}, 1, false, usage_text(false)},
      {{"--report=sarif"}, 1, false, usage_text(false)},
      {{"--ignore-unmatched", path}, 1, false, usage_text(false)},
  };
  for (const auto &c : cases) {
    // Labels the row with its first two arguments. For a row with one argument, 1 % 1 is 0, so the
    // first is shown twice instead of reading past the end of the vector.
    SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
    run_result r = run_tool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (!c.listed) {
      EXPECT_EQ(r.out, "");
      continue;
    }
    // The rows do not say which format to expect; the output's first character decides. A JSON
    // listing starts with a brace, and anything else is checked as text.
    if (r.out.starts_with("{")) {
      EXPECT_TRUE(r.out.starts_with("{\"file\": \"" + path + "\", \"outcome\": \"already as wanted\"")) << r.out;
      EXPECT_NE(r.out.find("\"marks\": {"), std::string::npos) << r.out;
    } else {
      // After the path come the machine, file type, OSABI and ABI version of the sample. What
      // follows "x86 feature " is not compared, so the test does not depend on the feature marks
      // the sample carries.
      EXPECT_TRUE(r.out.starts_with(path + ": x86_64 rel none 0; x86 feature ")) << r.out;
      // Everything after the first line must be the summary alone, which also shows that the
      // object got exactly one line.
      EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), summary);
    }
  }
  EXPECT_EQ(hqtest::read_file(path), before);
}

// One command line and its outcome. With an empty message the run must succeed and the byte at
// offset must equal value. With a message the run must fail with that text and leave the file as
// it was, so offset and value keep their defaults and are not looked at.
struct value_case {
  std::vector<std::string> args;
  std::string message;       // empty: accepted
  // Offset 7 is the OSABI, 8 the ABI version, 16 and 17 the file type, 18 and 19 the machine. The
  // sample is little-endian, so the low byte comes first: type 0xfe00 is stored as 00 fe and its
  // row looks for 0xfe at 17. Machine 258 (loongarch) is 0x0102, so its row finds 1 at 19.
  size_t offset = 0;         // byte that must hold value afterwards
  unsigned char value = 0;
};

TEST(option_values, are_parsed_or_rejected_before_any_file_is_touched)
{
  // Ends every refusal of a --mark or --unmark name. The messages are compared whole, so a
  // property added to the tool has to be added here in the same place.
  const std::string valid_properties =
      " (valid names: IBT, SHSTK, LAM_U48, LAM_U57, x86-64-baseline, x86-64-v2, x86-64-v3, x86-64-v4, BTI, PAC, "
      "GCS, execstack)\n";
  // Several numbers are picked to catch wrapping. 4294967358 is 2^32 + 62 and would pass for
  // x86_64 if cut to 32 bits; 4294967297 would become 1. Negated in 64 bits, 18446744073709551361
  // gives 255, which is in range for an ABI version, so the minus sign itself must be refused. A
  // leading 0 means octal: 0267 is 2*64 + 6*8 + 7 = 183, the same as 0xb7, while 08 is no number
  // at all.
  const value_case cases[] = {
      {{"--output-osabi", "freebsd"}, "", 7, 9},
      {{"--output-osabi", "LINUX"}, "", 7, 3},
      {{"--output-osabi", "ovu"}, "", 7, 3},
      {{"--output-osabi", "FenixOS"}, "", 7, 16},
      {{"--output-osabi", "Plan9"}, "Unknown OSABI: Plan9\n"},
      {{"--input-osabi", "gnu", "--output-osabi", "none"}, "Unknown OSABI: gnu\n"},
      {{"--output-type", "Exec"}, "", 16, 2},
      {{"--output-type", "none"}, "", 16, 0},
      {{"--output-type", "core"}, "Unknown type: core\n"},
      {{"--output-mach", "X86-64", "--output-type", "DYN"}, "", 16, 3},
      {{"--output-mach", "none"}, "", 18, 0},
      {{"--output-mach", "sparc64"}, "", 18, 43},
      {{"--output-mach", "i486"}, "Unknown machine type: i486\n"},
      {{"--output-mach", "SPARC"}, "", 18, 2},
      {{"--output-mach", "loongarch"}, "", 19, 1},
      // Numbers: decimal, 0x hexadecimal, leading-0 octal, the whole text.
      {{"--output-mach", "62", "--output-osabi", "0"}, "", 18, 62},
      {{"--output-mach", "0xb7"}, "", 18, 183},
      {{"--output-mach", "0XB7"}, "", 18, 183},
      {{"--output-mach", "0267"}, "", 18, 183},
      {{"--output-mach", "0"}, "", 18, 0},
      {{"--output-mach", "65535"}, "", 19, 255},
      {{"--output-mach", "0xffff"}, "", 18, 255},
      {{"--output-mach", "65536"}, "Unknown machine type: 65536\n"},
      {{"--output-mach", "0x10000"}, "Unknown machine type: 0x10000\n"},
      {{"--output-mach", "4294967358"}, "Unknown machine type: 4294967358\n"},
      {{"--output-mach", "99999999999999999999999"}, "Unknown machine type: 99999999999999999999999\n"},
      {{"--output-mach", ""}, "Unknown machine type: \n"},
      {{"--output-mach", " 62"}, "Unknown machine type:  62\n"},
      {{"--output-mach", "62 "}, "Unknown machine type: 62 \n"},
      {{"--output-mach", "+62"}, "Unknown machine type: +62\n"},
      {{"--output-mach", "-1"}, "Unknown machine type: -1\n"},
      {{"--output-mach", "0x"}, "Unknown machine type: 0x\n"},
      {{"--output-mach", "08"}, "Unknown machine type: 08\n"},
      {{"--output-mach", "0x3g"}, "Unknown machine type: 0x3g\n"},
      {{"--output-mach", "62abc"}, "Unknown machine type: 62abc\n"},
      {{"--input-mach", "62x", "--output-osabi", "none"}, "Unknown machine type: 62x\n"},
      {{"--input-mach", "0x3e", "--output-osabi", "FreeBSD"}, "", 7, 9},
      {{"--output-type", "0xfe00"}, "", 17, 0xfe},
      {{"--output-type", "4"}, "", 16, 4},
      {{"--output-type", "65535"}, "", 17, 0xff},
      {{"--output-type", "65536"}, "Unknown type: 65536\n"},
      {{"--output-type", "-1"}, "Unknown type: -1\n"},
      {{"--output-type", ""}, "Unknown type: \n"},
      {{"--input-type", "01", "--output-type", "2"}, "", 16, 2},
      {{"--input-type", "1 ", "--output-type", "2"}, "Unknown type: 1 \n"},
      {{"--output-osabi", "97"}, "", 7, 97},
      {{"--output-osabi", "0xff"}, "", 7, 255},
      {{"--output-osabi", "0377"}, "", 7, 255},
      {{"--output-osabi", "4"}, "", 7, 4},
      {{"--output-osabi", "256"}, "Unknown OSABI: 256\n"},
      {{"--output-osabi", "0x100"}, "Unknown OSABI: 0x100\n"},
      {{"--output-osabi", "\t9"}, "Unknown OSABI: \\t9\n"},  // the tab escaped, as in every message
      {{"--output-osabi", ""}, "Unknown OSABI: \n"},
      {{"--input-osabi", "0", "--output-osabi", "9"}, "", 7, 9},
      {{"--input-osabi", "+0", "--output-osabi", "9"}, "Unknown OSABI: +0\n"},
      {{"--input-mach", "x86"}, "Unknown machine type: x86\n"},
      {{"--output-abiversion", "0x10"}, "", 8, 16},
      {{"--output-abiversion", "010"}, "", 8, 8},
      {{"--output-abiversion", "255"}, "", 8, 255},
      {{"--output-abiversion", " +7"}, "Invalid ABIVERSION:  +7\n"},
      {{"--output-abiversion", ""}, "", 8, 0},
      {{"--output-abiversion", "256"}, "Invalid ABIVERSION: 256\n"},
      {{"--output-abiversion", "-1"}, "Invalid ABIVERSION: -1\n"},
      {{"--output-abiversion", "12abc"}, "Invalid ABIVERSION: 12abc\n"},
      {{"--output-abiversion", "4294967297"}, "Invalid ABIVERSION: 4294967297\n"},
      {{"--output-abiversion", "99999999999999999999999"}, "Invalid ABIVERSION: 99999999999999999999999\n"},
      {{"--input-abiversion", "0x100", "--output-osabi", "none"}, "Invalid ABIVERSION: 0x100\n"},
      {{"--enable-x86-feature", "IBT", "--output-osabi", "AIX"}, "", 7, 7},
      {{"--enable-x86-feature", "cet"}, "Unknown x86 feature: cet\n"},
      {{"--disable-x86-feature", "lam_u64"}, "Unknown x86 feature: lam_u64\n"},
      {{"--mark", "cet"}, "Unknown program property: cet" + valid_properties},
      {{"--unmark", "x86-64-v5"}, "Unknown program property: x86-64-v5" + valid_properties},
      // In a list the name at fault is named; an empty one is no name.
      {{"--mark", "ibt,cet|shstk"}, "Unknown program property: cet" + valid_properties},
      {{"--mark", "IBT|"}, "Unknown program property: " + valid_properties},
      {{"--unmark", ",pac"}, "Unknown program property: " + valid_properties},
      {{"--mark", "IBT, SHSTK"}, "Unknown program property:  SHSTK" + valid_properties},
      // The machine's spelling stands only for the ISA levels.
      {{"--mark", "x86_64-v5"}, "Unknown program property: x86_64-v5" + valid_properties},
      {{"--mark", "x86_64-ibt"}, "Unknown program property: x86_64-ibt" + valid_properties},
      {{"--mark", "x86_64-"}, "Unknown program property: x86_64-" + valid_properties},
      {{"--mark", "x86_64_v2"}, "Unknown program property: x86_64_v2" + valid_properties},
      {{"--unmark", "X86_64-V2,x86_64-baseline|IBT", "--output-osabi", "AIX"}, "", 7, 7},
      // Values are echoed escaped, one message a line.
      {{"--mark", "ibt\n\033[2J\\"}, "Unknown program property: ibt\\n\\033[2J\\\\" + valid_properties},
      {{"--output-mach", "x86\r64"}, "Unknown machine type: x86\\01564\n"},
      {{"--input-mach", "i386\n", "--output-osabi", "none"}, "Unknown machine type: i386\\n\n"},
      // strtoul would negate what follows a minus sign.
      {{"--output-abiversion", "-0"}, "Invalid ABIVERSION: -0\n"},
      {{"--output-abiversion", "-18446744073709551615"}, "Invalid ABIVERSION: -18446744073709551615\n"},
      {{"--output-abiversion", "-18446744073709551361"}, "Invalid ABIVERSION: -18446744073709551361\n"},
      {{"--output-abiversion", " -0x1"}, "Invalid ABIVERSION:  -0x1\n"},
      {{"--input-abiversion", "-0", "--output-osabi", "none"}, "Invalid ABIVERSION: -0\n"},
      // The feature options and the property options are one or the other.
      {{"--unmark", "IBT", "--enable-x86-feature", "shstk"},
       "--mark and --unmark cannot be combined with --enable-x86-feature or --disable-x86-feature\n"},
      {{"--disable-x86-feature", "ibt", "--output-osabi", "AIX", "--mark", "x86-64-V2"},
       "--mark and --unmark cannot be combined with --enable-x86-feature or --disable-x86-feature\n"},
      // The stack mark too: the feature options would plan it away.
      {{"--unmark", "execstack", "--disable-x86-feature", "shstk"},
       "--mark and --unmark cannot be combined with --enable-x86-feature or --disable-x86-feature\n"},
      {{"--enable-x86-feature", "ibt", "--check", "--mark", "execstack"},
       "--mark and --unmark cannot be combined with --enable-x86-feature or --disable-x86-feature\n"},
      {{"--unmark", "X86-64-v2", "--output-osabi", "AIX"}, "", 7, 7},
      // The first bad value ends the run even when --help follows.
      {{"--output-type", "bogus", "--help"}, "Unknown type: bogus\n"},
      {{"--output-osabi=NetBSD"}, "", 7, 2},
      {{"--output-os", "NetBSD"}, "", 7, 2},
  };
  for (const value_case &c : cases) {
    std::string trace;
    for (const auto &a : c.args)
      trace += a + " ";
    SCOPED_TRACE(trace);
    // Every row starts from a fresh copy. With a shared object, a byte set by one row could
    // satisfy the next row that expects the same value, and the input options would be matched
    // against an already edited header.
    scratch_dir dir;
    std::string path = copy_sample(dir, "x86_64-linux-gnu");
    bytes before = read_file(path);
    run_result r = run_tool_on(c.args, path);
    // Holds for refused rows too. In the row where --help follows a bad type, empty output is the
    // proof that the help text was not printed.
    EXPECT_EQ(r.out, "");
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      // Only the byte named by the row is compared here. The refused rows below compare the entire
      // file.
      EXPECT_EQ(read_file(path)[c.offset], c.value);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, tool_error(c.message));
      EXPECT_EQ(read_file(path), before);
    }
  }
}

// The ABI version takes a number in the forms the machine takes, and
// refuses the same texts (signs, blanks) before any file is opened; only
// the range, and an empty value (0), are its own.
TEST(option_values, the_abi_version_takes_the_numbers_the_machine_takes)
{
  // One text and what each of the two options makes of it. The columns part in two rows: 256 fits
  // the 16-bit machine field but not the one-byte ABI version, and an empty text is refused as a
  // machine but means 0 as an ABI version.
  struct number_case {
    const char *text;
    int value;  // as written; -1 where the option refuses the text
    int abiversion;
  };
  const number_case cases[] = {
      {"62", 62, 62},       {"0x3e", 62, 62},   {"0X3E", 62, 62},   {"076", 62, 62},     {"0", 0, 0},
      {"255", 255, 255},    {"256", 256, -1},   {"", -1, 0},        {"+62", -1, -1},     {"+0", -1, -1},
      {" 62", -1, -1},      {"\t62", -1, -1},   {"\n62", -1, -1},   {"62 ", -1, -1},     {"-62", -1, -1},
      {"-0", -1, -1},       {"0x", -1, -1},     {"08", -1, -1},     {"0x3g", -1, -1},    {"+0x3e", -1, -1},
      {" 0x3e", -1, -1},
  };
  struct option_column {
    const char *option;
    // A pointer to member names the field of number_case that holds this option's expected result.
    // It lets one loop body test both options, and a third option would need only a new field and
    // a new row in columns.
    int number_case::*expected;
    size_t offset;
    const char *refusal;
  };
  const option_column columns[] = {
      {"--output-mach", &number_case::value, 18, "Unknown machine type: "},
      {"--output-abiversion", &number_case::abiversion, 8, "Invalid ABIVERSION: "},
  };
  // The refused text as the messages echo it.
  auto echoed = [](std::string text) {
    std::string out;
    // Covers just the two control characters that occur in the table, tab and newline, and copies
    // all others. A row with another character that the tool escapes needs its own case here.
    for (char c : text)
      out += c == '\t' ? std::string("\\t") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
  };
  for (const number_case &c : cases) {
    for (const option_column &column : columns) {
      SCOPED_TRACE(std::string(column.option) + " '" + c.text + "'");
      scratch_dir dir;
      std::string path = copy_sample(dir, "x86_64-linux-gnu");
      bytes before = read_file(path);
      int expected = c.*column.expected;
      // Zero is a valid result, so acceptance is tested with >= 0 and only -1 stands for a
      // refusal.
      if (expected >= 0) {
        run_result r = run_tool({column.option, c.text, path});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        bytes after = read_file(path);
        // For the machine this is the low byte of the number. 256 leaves 0 here and 1 in byte 19,
        // which is why the high byte is checked as well. An ABI version is at most 255, so for it
        // the mask changes nothing.
        EXPECT_EQ(after[column.offset], expected & 0xff);
        if (column.offset == 18) {
          EXPECT_EQ(after[19], expected >> 8);
        }
        continue;
      }
      // A missing file after the object: had any file been looked at, it
      // would have its own message.
      run_result r = run_tool({column.option, c.text, path, dir / "missing.o"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, tool_error(column.refusal + echoed(c.text) + "\n"));
      EXPECT_EQ(read_file(path), before);
    }
  }
}

// A number does exactly what the keyword for it does: the same bytes, the
// same messages (class checks included), the same status.
TEST(option_values, a_number_acts_as_its_keyword)
{
  // The keyword form comes first, the number form second. The numbers mix decimal, hexadecimal and
  // octal: 0xb5 is 181 for k1om, and 0264 is 2*64 + 6*8 + 4 = 180 for l1om. Where a pair has two
  // options, both are given as numbers.
  const std::pair<std::vector<std::string>, std::vector<std::string>> pairs[] = {
      {{"--output-mach", "x86_64"}, {"--output-mach", "62"}},
      {{"--output-mach", "i386"}, {"--output-mach", "3"}},
      {{"--output-mach", "k1om"}, {"--output-mach", "0xb5"}},
      {{"--input-mach", "iamcu", "--output-osabi", "Linux"}, {"--input-mach", "6", "--output-osabi", "3"}},
      {{"--input-mach", "l1om", "--output-type", "dyn"}, {"--input-mach", "0264", "--output-type", "3"}},
      {{"--input-type", "exec", "--output-osabi", "FreeBSD"}, {"--input-type", "2", "--output-osabi", "9"}},
      {{"--input-osabi", "NetBSD", "--output-type", "none"}, {"--input-osabi", "2", "--output-type", "0"}},
  };
  // No outcome is written down; the two runs only have to agree. Going over a 64-bit and a 32-bit
  // object lets the same pair meet both classes, and input values that do not fit the object, such
  // as iamcu against x86_64, compare the messages as well.
  for (const char *target : {"x86_64-linux-gnu", "i386-linux-gnu"}) {
    for (const auto &[by_keyword, by_number] : pairs) {
      SCOPED_TRACE(std::string(target) + " " + by_number[0] + " " + by_number[1]);
      scratch_dir dir;
      std::string a = copy_sample(dir, target, "a.o");
      std::string b = copy_sample(dir, target, "b.o");
      run_result ra = run_tool_on(by_keyword, a);
      run_result rb = run_tool_on(by_number, b);
      EXPECT_EQ(ra.status, rb.status);
      // Messages name the file they are about, and the two copies differ only in that name.
      // Turning /b.o into /a.o makes the texts comparable. The loop ends because the replacement
      // does not contain what it searches for.
      std::string err_b = rb.err;
      for (size_t at; (at = err_b.find("/b.o")) != std::string::npos;)
        err_b.replace(at, 4, "/a.o");
      EXPECT_EQ(ra.err, err_b);
      EXPECT_EQ(read_file(a), read_file(b));
    }
  }
}

// The missing file stands between two good ones. The last file must still be edited, and its
// success must not clear the failure recorded before it, so the status stays 1. The second object
// is 32-bit, but the OSABI is at byte 7 in both ELF classes.
TEST(files, every_argument_is_processed_and_failures_are_ored)
{
  scratch_dir dir;
  std::string a = dir / "a.o", c = dir / "c.o", missing = dir / "b.o";
  copy_file(sample_object("x86_64-linux-gnu"), a);
  copy_file(sample_object("i386-linux-gnu"), c);
  run_result r = run_tool({"--output-osabi", "FreeBSD", a, missing, c});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error("'" + missing + "': No such file\n"));
  EXPECT_EQ(read_file(a)[7], 9);
  EXPECT_EQ(read_file(c)[7], 9);
}

TEST(files, each_kind_of_bad_path_has_its_message)
{
  scratch_dir dir;
  std::string regular = dir / "x.o";
  copy_file(sample_object("x86_64-linux-gnu"), regular);
  std::string tiny = dir / "tiny";
  // The literal is split because a hexadecimal escape takes every hex digit that follows, and E is
  // one. The five bytes are a correct magic number and class, so the file is refused for being too
  // short and not for its content.
  write_text(tiny, "\x7f" "ELF\x02");
  std::string fifo = dir / "fifo";
  // Opening a FIFO for reading alone blocks until a writer appears, and none does here. The tool
  // has to find out what kind of file it is without waiting on it, or the test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string loop = dir / "loop";
  // The link points to itself, so resolving it fails with ELOOP, the "Too many levels of symbolic
  // links" in the table below.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  std::string link = dir / "link.o";
  ASSERT_EQ(symlink(regular.c_str(), link.c_str()), 0);

  // The messages have three forms. A path that exists but is no regular file is named in quotes, a
  // path that cannot be looked up carries the system's error text, and a file that opens but is
  // too short is named without quotes. The regular file is only a parent in one path here, so it
  // is still unedited after the loop.
  struct bad_path {
    std::string path;
    std::string message;
  };
  const bad_path cases[] = {
      {dir.path(), "'" + dir.path() + "' is not an ordinary file\n"},
      {fifo, "'" + fifo + "' is not an ordinary file\n"},
      {"/dev/null", "'/dev/null' is not an ordinary file\n"},
      {regular + "/sub", "Could not locate '" + regular + "/sub'.  System error message: Not a directory\n"},
      {loop, "Could not locate '" + loop + "'.  System error message: Too many levels of symbolic links\n"},
      {tiny, tiny + ": Failed to read file's magic number\n"},
  };
  for (const bad_path &c : cases) {
    run_result r = run_tool({"--output-osabi", "FreeBSD", c.path});
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.err, tool_error(c.message));
  }

  // A symbolic link is followed to the file it names.
  run_result r = run_tool({"--output-osabi", "FreeBSD", link});
  EXPECT_EQ(r.status, 0) << r.err;
  // Read through the file's own name and not through the link. Had the tool replaced the link with
  // a new file, the target would not hold the 9.
  EXPECT_EQ(read_file(regular)[7], 9);
}

// Even root cannot open a running program for writing.
TEST(files, a_file_that_cannot_be_opened_for_writing_is_reported)
{
  scratch_dir dir;
  std::string busy = dir / "busy";
  // Linux refuses to open a program's file for writing while it runs (ETXTBSY), whoever asks. A
  // private copy is run so that the system's own sleep is never the file being edited.
  copy_file("/bin/sleep", busy);
  ASSERT_EQ(chmod(busy.c_str(), 0755), 0);
  pid_t pid = start_program({busy, "30"});
  // The file counts as busy only once the child has executed it, so the child gets 200 ms to get
  // there. Sleeping 30 seconds keeps it running well past the edit attempt.
  usleep(200000);
  bytes before = read_file(busy);
  run_result r = run_tool({"--output-osabi", "FreeBSD", busy});
  // The child is killed and reaped before the results are judged, so a failed expectation leaves
  // no process behind and the copy is no longer in use when the directory goes away.
  kill(pid, SIGKILL);
  wait_for(pid);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error("Input file '" + busy + "' is not readable\n"));
  EXPECT_EQ(read_file(busy), before);
}

// The feature options reach only executables and shared objects, yet one given for a relocatable
// object is no error. It also counts as a change asked for, so the run ends with status 0 and no
// usage text.
TEST(files, relocatable_object_with_feature_option_is_written_back_unchanged)
{
  scratch_dir dir;
  std::string path = copy_sample(dir, "x86_64-linux-gnu");
  bytes before = read_file(path);
  run_result r = run_tool({"--enable-x86-feature", "ibt", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(path), before);
}

TEST(files, file_arguments_may_stand_before_and_after_options)
{
  scratch_dir dir;
  std::string a = dir / "a.o", b = dir / "b.o", dash = dir / "-c.o";
  copy_file(sample_object("x86_64-linux-gnu"), a);
  copy_file(sample_object("x86_64-linux-gnu"), b);
  copy_file(sample_object("x86_64-linux-gnu"), dash);
  // Files stand before, between and after the options, and the one option pair applies to all of
  // them, even to the file named ahead of it. The -- ends the options, so what follows can only be
  // a file.
  run_result r = run_tool({a, "--output-osabi", "FreeBSD", b, "--", dash});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto &p : {a, b, dash})
    EXPECT_EQ(read_file(p)[7], 9) << p;

  // With POSIXLY_CORRECT the first file ends the options, so the option
  // after it is taken as a file name.
  run_options posix;
  posix.posixly_correct = true;
  // Only the options ahead of the first file are read. The two words after it become missing
  // files, each with its own message, and the file itself is still edited.
  r = run_tool({"--output-osabi", "none", a, "--output-type", "dyn"}, posix);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error("'--output-type': No such file\n") + tool_error("'dyn': No such file\n"));
  // This byte was 9 from the run before, so 0 shows that the option ahead of the file took effect.
  // The type staying 1 (relocatable) shows that the later option did not.
  EXPECT_EQ(read_file(a)[7], 0);
  EXPECT_EQ(read_file(a)[16], 1);

  // Present but empty counts as set.
  run_options empty;
  // A variable set to nothing differs from one that is not set, so the tool must test for its
  // presence and not for its content. The expected messages are therefore those of the run above.
  empty.env = {"POSIXLY_CORRECT="};
  r = run_tool({"--output-osabi", "FreeBSD", a, "--output-type", "dyn"}, empty);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error("'--output-type': No such file\n") + tool_error("'dyn': No such file\n"));
  // Back from 0 to 9, which shows that this run edited the file and did not merely leave the
  // earlier result.
  EXPECT_EQ(read_file(a)[7], 9);
  EXPECT_EQ(read_file(a)[16], 1);
}

}  // namespace
