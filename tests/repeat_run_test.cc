// A run that has nothing to change must not write: not even the same bytes,
// since a rewrite moves the file's modification time and makes every build
// step that depends on the file run again. Each case runs the same command
// twice over files whose times were first set to a known past value, and
// checks every file involved by bytes and by st_mtim, nanoseconds included.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

using namespace hqtest;

namespace {

const timespec long_ago{1000000000, 123456789};

bool same_time(const timespec &a, const timespec &b)
{
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string shown(const timespec &t)
{
  return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
}

std::string quoted(const std::string &path)
{
  return "'" + path + "'";
}

// A file the first run is expected to edit: a plain object (byte 7) or a
// regular archive (byte 7 of each of its elf_headers ELF members).
struct edit {
  std::string file;
  size_t elf_headers;
};

struct repeat_case {
  const char *what;
  std::vector<std::string> options;
  std::string target;                                // relative to the scratch dir
  std::function<void(const scratch_dir &)> build;    // writes every file below
  std::vector<std::string> files;                    // every file the runs may touch
  std::vector<edit> first_run_edits;                 // the rest must stay as they are
};

void build_in(const scratch_dir &dir, const std::string &commands)
{
  ASSERT_TRUE(shell("cd " + quoted(dir.path()) + " && " + commands));
}

std::vector<repeat_case> repeat_cases()
{
  const std::vector<std::string> osabi{"--output-osabi", "FreeBSD"};
  auto objects = [](const scratch_dir &dir) {
    copy_sample(dir, "x86_64-linux-gnu", "a.o");
    copy_sample(dir, "i386-linux-gnu", "member_with_a_long_name.o");
    copy_sample(dir, "powerpc64-linux-gnu", "be.o");
  };
  return {
      {"plain object", osabi, "a.o", [](const scratch_dir &dir) { copy_sample(dir, "x86_64-linux-gnu", "a.o"); },
       {"a.o"}, {{"a.o", 1}}},
      {"regular archive with index and long names", osabi, "lib.a",
       [objects](const scratch_dir &dir) {
         objects(dir);
         build_in(dir, "ar rcs lib.a a.o member_with_a_long_name.o be.o && rm a.o member_with_a_long_name.o be.o");
       },
       {"lib.a"}, {{"lib.a", 3}}},
      {"thin archive", osabi, "t.a",
       [objects](const scratch_dir &dir) {
         objects(dir);
         build_in(dir, "mkdir sub && mv be.o sub/ && ar rcT t.a a.o member_with_a_long_name.o sub/be.o");
       },
       {"t.a", "a.o", "member_with_a_long_name.o", "sub/be.o"},
       {{"a.o", 1}, {"member_with_a_long_name.o", 1}, {"sub/be.o", 1}}},
      {"thin archive referring into a regular archive", osabi, "t.a",
       [objects](const scratch_dir &dir) {
         objects(dir);
         build_in(dir, "ar rc r.a a.o member_with_a_long_name.o && rm a.o member_with_a_long_name.o && "
                       "ar rcT t.a r.a be.o");
       },
       {"t.a", "r.a", "be.o"}, {{"r.a", 2}, {"be.o", 1}}},
      // Relocatable objects carry no feature mask to change; the header is
      // the only thing the run would write, and it would be the same.
      {"feature option alone on a relocatable object", {"--enable-x86-feature", "ibt"}, "a.o",
       [](const scratch_dir &dir) { copy_sample(dir, "x86_64-linux-gnu", "a.o"); }, {"a.o"}, {}},
      {"feature option on an executable whose mask already holds", {"--enable-x86-feature", "ibt"}, "prog",
       [](const scratch_dir &dir) {
         write_text(dir / "prog.c", "int main(void) { return 0; }\n");
         build_in(dir, "cc -fcf-protection=full -Wl,-z,ibt -Wl,-z,shstk -o prog prog.c && rm prog.c");
         ASSERT_NE(readelf("--notes", dir / "prog").find("x86 feature: IBT, SHSTK"), std::string::npos)
             << "the system linker did not mark the test program with IBT and SHSTK";
       },
       {"prog"}, {}},
  };
}

std::map<std::string, bytes> snapshot(const scratch_dir &dir, const std::vector<std::string> &files)
{
  std::map<std::string, bytes> contents;
  for (const std::string &file : files) {
    EXPECT_TRUE(file_exists(dir / file)) << file;
    contents[file] = read_file(dir / file);
    set_modification_time(dir / file, long_ago);
  }
  return contents;
}

TEST(repeated_run, the_second_identical_run_writes_nothing)
{
  for (const repeat_case &c : repeat_cases()) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    c.build(dir);
    if (testing::Test::HasFatalFailure())
      return;
    std::vector<std::string> args = c.options;
    args.push_back(c.target);
    run_options here;
    here.cwd = dir.path();

    // First run: the files listed as edits change at exactly their header
    // bytes and get a new time; every other file keeps bytes and time.
    std::map<std::string, bytes> original = snapshot(dir, c.files);
    run_result first = run_tool(args, here);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.out, "");
    for (const std::string &file : c.files) {
      SCOPED_TRACE(file);
      bytes after = read_file(dir / file);
      timespec when = modification_time(dir / file);
      auto it = std::find_if(c.first_run_edits.begin(), c.first_run_edits.end(),
                             [&](const edit &e) { return e.file == file; });
      if (it == c.first_run_edits.end()) {
        EXPECT_EQ(after, original[file]);
        EXPECT_TRUE(same_time(when, long_ago)) << shown(when);
        continue;
      }
      const bytes &was = original[file];
      bool regular_archive = std::string(was.begin(), was.begin() + std::min<size_t>(8, was.size())) == "!<arch>\n";
      std::vector<size_t> expected = regular_archive ? elf_osabi_offsets(was) : std::vector<size_t>{7};
      ASSERT_EQ(expected.size(), it->elf_headers);
      EXPECT_EQ(differing_offsets(original[file], after), expected);
      for (size_t offset : expected)
        EXPECT_EQ(after[offset], 9) << "at " << offset;
      EXPECT_FALSE(same_time(when, long_ago)) << "edited, but the time stayed " << shown(when);
    }

    // Second run: nothing to change, so nothing is written anywhere.
    std::map<std::string, bytes> edited = snapshot(dir, c.files);
    run_result second = run_tool(args, here);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out, "");
    for (const std::string &file : c.files) {
      SCOPED_TRACE(file);
      EXPECT_EQ(read_file(dir / file), edited[file]);
      timespec when = modification_time(dir / file);
      EXPECT_TRUE(same_time(when, long_ago)) << "rewritten: time " << shown(when);
    }
  }
}

}  // namespace
