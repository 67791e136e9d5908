// File names from a --files0-from list: the reader on its own, over pipes
// and files, and the tool over a small tree of real objects and archives,
// with the list from a file and from standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "cmdline/name_list.h"
#include "harness.h"

using namespace hqtest;

namespace {

// Every name of the list, in order; "<error N>" for a failed read; a name
// too long to open is what was kept of it, then " <too long>".
std::vector<std::string> all_names(hexquill::name_list &list)
{
  std::vector<std::string> names;
  for (;;) {
    hexquill::expected<const char *, int> name = list.next();
    if (!name) {
      names.push_back("<error " + std::to_string(name.error()) + ">");
      return names;
    }
    if (*name == nullptr)
      return names;
    names.emplace_back(*name);
    if (list.too_long())
      names.back() += " <too long>";
  }
}

// The list as a pipe's reader, the text written by a thread in pieces of
// chunk bytes, so that names arrive cut anywhere.
std::vector<std::string> names_through_pipe(const std::string &text, size_t chunk, bool whole = false)
{
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < text.size(); at += chunk) {
      size_t n = std::min(chunk, text.size() - at);
      EXPECT_EQ(write(fds[1], text.data() + at, n), static_cast<ssize_t>(n));
    }
    close(fds[1]);
  });
  hexquill::name_list list(fds[0], true);
  if (whole)
    list.keep_whole_names();
  std::vector<std::string> names = all_names(list);
  writer.join();
  return names;
}

using names = std::vector<std::string>;
using namespace std::string_literals;

TEST(name_list, splits_at_zero_bytes_and_keeps_every_other_byte)
{
  struct split_case {
    std::string text;
    names expected;
  };
  const std::string long_name(3 * hexquill::name_list::read_size / 2, 'n');
  const size_t longest = hexquill::name_list::longest_name;
  const std::string kept = long_name.substr(0, longest) + " <too long>";
  const std::string just_fits(longest, 'f');
  const split_case cases[] = {
      {"", {}},
      {"a.o\0"s, {"a.o"}},
      {"a.o\0b.o\0"s, {"a.o", "b.o"}},
      {"a.o", {"a.o"}},                                         // no zero after the last name
      {"a.o\0b.o"s, {"a.o", "b.o"}},
      {"\0"s, {""}},                             // one empty name
      {"a\0\0b\0"s, {"a", "", "b"}},
      {"new\nline\0 blank \0\\back\0"s, {"new\nline", " blank ", "\\back"}},
      {"@r\0-\0--check\0"s, {"@r", "-", "--check"}},  // names, not arguments
      // Longer than the system takes: kept only as far as the limit, and
      // the names after it are whole.
      {long_name + "\0x"s, {kept, "x"}},        // longer than one read
      {"a\0"s + long_name, {"a", kept}},        // the last, without its zero
      {just_fits + "\0"s + just_fits + "g\0y"s, {just_fits, just_fits + " <too long>", "y"}},
  };
  for (const split_case &c : cases) {
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{65536}}) {
      SCOPED_TRACE(std::to_string(c.text.size()) + " bytes in pieces of " + std::to_string(chunk));
      EXPECT_EQ(names_through_pipe(c.text, chunk), c.expected);
    }
  }
}

// A report that gives names as they stand has them whole, however long;
// they are still told too long to open, from one byte past the limit.
TEST(name_list, names_too_long_to_open_are_kept_whole_when_asked)
{
  const size_t longest = hexquill::name_list::longest_name;
  const std::string long_name(3 * hexquill::name_list::read_size / 2, 'n');
  const std::string just_fits(longest, 'f');
  const std::pair<std::string, names> cases[] = {
      {long_name + "\0x"s, {long_name + " <too long>", "x"}},
      {"a\0"s + long_name, {"a", long_name + " <too long>"}},
      {just_fits + "\0"s + just_fits + "g\0y"s, {just_fits, just_fits + "g <too long>", "y"}},
  };
  for (const auto &[text, expected] : cases) {
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{65536}}) {
      SCOPED_TRACE(std::to_string(text.size()) + " bytes in pieces of " + std::to_string(chunk));
      EXPECT_EQ(names_through_pipe(text, chunk, true), expected);
    }
  }
}

// Names that straddle the end of one 64 KiB read and the start of the next.
TEST(name_list, names_across_read_boundaries_are_whole)
{
  std::string text;
  names expected;
  for (int i = 0; text.size() < 3 * hexquill::name_list::read_size; ++i) {
    std::string name = "dir" + std::to_string(i % 7) + "/object-" + std::to_string(i) + ".o";
    text += name;
    text += '\0';
    expected.push_back(name);
  }
  scratch_dir dir;
  write_text(dir / "list", text);
  hexquill::expected<hexquill::name_list, int> opened = hexquill::name_list::open((dir / "list").c_str());
  ASSERT_TRUE(opened.has_value());
  hexquill::name_list list = std::move(opened).value();
  EXPECT_EQ(all_names(list), expected);
  // The end stays the end.
  hexquill::expected<const char *, int> after = list.next();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, nullptr);
}

TEST(name_list, open_and_read_failures_give_the_error_number)
{
  scratch_dir dir;
  hexquill::expected<hexquill::name_list, int> missing = hexquill::name_list::open((dir / "none").c_str());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ENOENT);
  hexquill::expected<hexquill::name_list, int> directory = hexquill::name_list::open(dir.path().c_str());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), EISDIR);

  // A descriptor whose read fails ends the list with the error.
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  hexquill::name_list list(fd, true);
  EXPECT_EQ(all_names(list), names{"<error " + std::to_string(EISDIR) + ">"});
}

// --- the tool with a list ---------------------------------------------

std::string shell_quote(const std::string &text)
{
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `find tree -type f -print0 | sort -z | hexquill ARGS` in dir.
run_result tool_over_find(const scratch_dir &dir, const std::string &args)
{
  run_options options;
  options.cwd = dir.path();
  return run_program({"/bin/sh", "-c",
                      "find tree -type f -print0 | LC_ALL=C sort -z | exec " + shell_quote(HEXQUILL_BINARY) +
                          " " + args},
                     options);
}

std::string summary(const std::string &counts)
{
  return "hexquill: " + counts + "\n";
}

// A tree of objects and an archive, with a name holding a newline: one run
// over all of it, one summary, and the status of the whole tree.
TEST(files0_from, a_tree_from_standard_input_has_one_summary_and_the_true_status)
{
  scratch_dir dir;
  ASSERT_TRUE(shell("mkdir -p '" + dir.path() + "/tree/sub'"));
  std::string a = dir / "tree/a.o", b = dir / "tree/sub/b.o", odd = dir / "tree/sub/new\nline.o";
  std::string lib = dir / "tree/lib.a";
  copy_file(sample_object("x86_64-linux-gnu"), a);
  copy_file(sample_object("i386-linux-gnu"), b);
  copy_file(sample_object("x86_64-linux-gnu"), odd);
  copy_file(sample_object("x86_64-linux-gnu"), dir / "m1.o");
  copy_file(sample_object("i386-linux-gnu"), dir / "m2.o");
  ASSERT_TRUE(shell("cd '" + dir.path() + "' && ar rc tree/lib.a m1.o m2.o"));
  const std::vector<std::string> files = {a, lib, b, odd};
  std::vector<bytes> before;
  for (const std::string &f : files)
    before.push_back(read_file(f));

  // The check changes nothing and exits 2.
  const std::string edit = "--output-osabi FreeBSD --files0-from=-";
  run_result r = tool_over_find(dir, "--check " + edit);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "tree/a.o: EI_OSABI none -> FreeBSD\n"
                   "tree/lib.a(m1.o): EI_OSABI none -> FreeBSD\n"
                   "tree/lib.a(m2.o): EI_OSABI none -> FreeBSD\n"
                   "tree/sub/b.o: EI_OSABI none -> FreeBSD\n"
                   "tree/sub/new\\nline.o: EI_OSABI none -> FreeBSD\n" +
                       summary("5 would change, 0 already as wanted, 0 passed over, 0 failed"));
  EXPECT_EQ(r.status, 2);
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(read_file(files[i]), before[i]) << files[i];

  // The edit changes only the OSABI bytes.
  r = tool_over_find(dir, edit);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    bytes after = read_file(files[i]);
    std::vector<size_t> expected = {7};
    if (files[i] == lib)
      expected = elf_osabi_offsets(before[i]);
    ASSERT_EQ(differing_offsets(before[i], after), expected);
    for (size_t offset : expected)
      EXPECT_EQ(after[offset], 9);
  }

  // Now everything is as wanted.
  r = tool_over_find(dir, "--check " + edit);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, summary("0 would change, 5 already as wanted, 0 passed over, 0 failed"));
  EXPECT_EQ(r.status, 0);

  // A file that fails makes the whole run fail, with the others counted.
  write_text(dir / "tree/notes.txt", "not an object\n");
  r = tool_over_find(dir, "--check " + edit);
  EXPECT_EQ(r.err, tool_error("tree/notes.txt: Failed to read ELF header\n"));
  EXPECT_EQ(r.out, summary("0 would change, 5 already as wanted, 0 passed over, 1 failed"));
  EXPECT_EQ(r.status, 1);
}

// Lists from files: empty names, a last name without its zero byte, file
// arguments before the list, and lists that cannot be read.
TEST(files0_from, lists_in_files)
{
  scratch_dir dir;
  std::string a = dir / "a.o", b = dir / "b.o", c = dir / "c.o";
  std::string list = dir / "list";
  struct list_case {
    const char *what;
    std::string text;                // the list's bytes; none for list_path
    std::string list_path;           // a list other than the written one
    std::vector<std::string> before; // arguments before --files0-from
    int status;
    std::string out;
    std::string err;
    std::vector<bool> edited;        // a, b, c
  };
  const std::string missing = dir / "missing";
  const std::string gone = dir / "gone.o";
  // Longer than any path the system opens: one short message, and the next
  // name is edited.
  const std::string endless(300000, 'x');
  const list_case cases[] = {
      {"names", a + '\0' + b + '\0', "", {}, 0,
       a + ": EI_OSABI none -> FreeBSD\n" + b + ": EI_OSABI none -> FreeBSD\n" +
           summary("2 changed, 0 already as wanted, 0 passed over, 0 failed"),
       "", {true, true, false}},
      {"last name without its zero byte", a + '\0' + b, "", {}, 0,
       a + ": EI_OSABI none -> FreeBSD\n" + b + ": EI_OSABI none -> FreeBSD\n" +
           summary("2 changed, 0 already as wanted, 0 passed over, 0 failed"),
       "", {true, true, false}},
      {"file arguments come first", b + '\0', "", {c, a}, 0,
       c + ": EI_OSABI none -> FreeBSD\n" + a + ": EI_OSABI none -> FreeBSD\n" + b +
           ": EI_OSABI none -> FreeBSD\n" + summary("3 changed, 0 already as wanted, 0 passed over, 0 failed"),
       "", {true, true, true}},
      {"empty names", std::string(1, '\0') + a + '\0' + '\0' + b, "", {}, 1,
       a + ": EI_OSABI none -> FreeBSD\n" + b + ": EI_OSABI none -> FreeBSD\n" +
           summary("2 changed, 0 already as wanted, 0 passed over, 2 failed"),
       tool_error(list + ": empty file name in list\n") + tool_error(list + ": empty file name in list\n"),
       {true, true, false}},
      {"empty list", "", "", {a}, 0,
       a + ": EI_OSABI none -> FreeBSD\n" + summary("1 changed, 0 already as wanted, 0 passed over, 0 failed"),
       "", {true, false, false}},
      {"a missing name", a + '\0' + gone + '\0' + b, "", {}, 1,
       a + ": EI_OSABI none -> FreeBSD\n" + b + ": EI_OSABI none -> FreeBSD\n" +
           summary("2 changed, 0 already as wanted, 0 passed over, 1 failed"),
       tool_error("'" + gone + "': No such file\n"), {true, true, false}},
      {"a name too long to open", a + '\0' + endless + "\033" + '\0' + b, "", {}, 1,
       a + ": EI_OSABI none -> FreeBSD\n" + b + ": EI_OSABI none -> FreeBSD\n" +
           summary("2 changed, 0 already as wanted, 0 passed over, 1 failed"),
       tool_error("'" + endless.substr(0, 64) + "...': File name too long\n"), {true, true, false}},
      {"a too long name cut at a character, escaped", std::string(63, 'y') + "\xc3\xa9\x9b" + endless + '\0' + c, "", {}, 1,
       c + ": EI_OSABI none -> FreeBSD\n" + summary("1 changed, 0 already as wanted, 0 passed over, 1 failed"),
       tool_error("'" + std::string(63, 'y') + "...': File name too long\n"), {false, false, true}},
      {"a too long name with a control early", "\x9b" + endless, "", {}, 1,
       summary("0 changed, 0 already as wanted, 0 passed over, 1 failed"),
       tool_error("'\\233" + endless.substr(0, 63) + "...': File name too long\n"), {false, false, false}},
      // Nothing is edited when the list cannot be opened, not even the
      // file arguments, and there is no summary.
      {"missing list", "", missing, {a}, 1, "",
       tool_error(missing + ": Failed to read file names: No such file or directory\n"), {false, false, false}},
      {"list is a directory", "", dir.path(), {a}, 1, "",
       tool_error(dir.path() + ": Failed to read file names: Is a directory\n"), {false, false, false}},
      // Opened, but its read fails: the files before are done, the failure
      // is counted.
      {"unreadable list", "", "/proc/self/mem", {a}, 1,
       a + ": EI_OSABI none -> FreeBSD\n" + summary("1 changed, 0 already as wanted, 0 passed over, 1 failed"),
       tool_error("/proc/self/mem: Failed to read file names: Input/output error\n"), {true, false, false}},
  };
  for (const list_case &t : cases) {
    SCOPED_TRACE(t.what);
    for (const std::string &f : {a, b, c})
      copy_file(sample_object("x86_64-linux-gnu"), f);
    bytes original = read_file(a);
    write_text(list, t.text);
    std::vector<std::string> args = {"--report", "--output-osabi", "FreeBSD"};
    args.insert(args.end(), t.before.begin(), t.before.end());
    std::string option = "--files0-from=";  // appended: the compiler misreads "..." + string here
    option += t.list_path.empty() ? list : t.list_path;
    args.push_back(option);
    run_result r = run_tool(args);
    EXPECT_EQ(r.status, t.status);
    EXPECT_EQ(r.out, t.out);
    EXPECT_EQ(r.err, t.err);
    const std::string paths[] = {a, b, c};
    for (size_t i = 0; i < 3; ++i) {
      bytes expected = original;
      if (t.edited[i])
        expected[7] = 9;
      EXPECT_EQ(read_file(paths[i]), expected) << paths[i];
    }
  }
}

// A list stands in for the file arguments; the change is still required,
// and the option takes its value as the next argument too.
// Standard input as the list is checked as a named list is: closed, or a
// directory, ends the run before the file arguments are edited.
TEST(files0_from, standard_input_closed_or_a_directory_ends_the_run_first)
{
  scratch_dir dir;
  std::string a = copy_sample(dir, "x86_64-linux-gnu", "a.o");
  bytes before = read_file(a);
  struct input_case {
    const char *redirect;
    std::string err;
  };
  const input_case cases[] = {
      {"<&-", tool_error("-: Failed to read file names: Bad file descriptor\n")},
      {"< .", tool_error("-: Failed to read file names: Is a directory\n")},
  };
  for (const input_case &t : cases) {
    SCOPED_TRACE(t.redirect);
    run_options options;
    options.cwd = dir.path();
    run_result r = run_program({"/bin/sh", "-c",
                                "exec " + shell_quote(HEXQUILL_BINARY) + " --report --output-osabi FreeBSD a.o --files0-from=- " +
                                    t.redirect},
                               options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, t.err);
    EXPECT_EQ(read_file(a), before);
  }
}

TEST(files0_from, usage_with_a_list)
{
  scratch_dir dir;
  std::string a = copy_sample(dir, "x86_64-linux-gnu", "a.o");
  std::string list = dir / "list";
  write_text(list, a);
  run_result r = run_tool({"--files0-from", list, "--output-type", "dyn"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(a)[16], 3);

  r = run_tool({"--files0-from=" + list});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Usage: hexquill <option(s)> elffile(s)\n", 0), 0u) << r.err;
  r = run_tool({"--output-type", "rel", "--files0-from"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(std::string(HEXQUILL_BINARY) + ": option `--files0-from' requires an argument\n", 0), 0u)
      << r.err;
  EXPECT_EQ(read_file(a)[16], 3);
}

}  // namespace
