// --mark and --unmark plan the whole object before anything is written:
// a mark that fails leaves the header too as it was; an object of another
// machine is passed over unless its header changes; and the C library's
// own objects, from the system's compilers and linkers, are still edited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

using namespace hqtest;

namespace {

struct whole_case {
  const char *what;
  const char *target;
  std::vector<std::string> options;
  int status;
  std::string out;  // the report line for x.o and the summary
  std::string err;
  std::vector<size_t> changed;  // offsets that differ afterwards
  std::string make = "";        // commands that build x.o in the directory instead of the sample
  std::vector<std::pair<size_t, uint8_t>> damage = {};  // bytes overwritten after the build
  bool check_fails = false;     // a check fails with the same message too
};

TEST(whole_object, marks_and_header_changes_land_together_or_not_at_all)
{
  const std::string failed_one = "hexquill: 0 changed, 0 already as wanted, 0 passed over, 1 failed\n";
  const whole_case cases[] = {
      {"missing property: the OSABI stays", "x86_64-linux-gnu", {"--output-osabi", "9", "--mark", "x86-64-v2"}, 1,
       "hexquill: 0 changed, 0 already as wanted, 0 passed over, 1 failed\n",
       tool_error("x.o: No x86 ISA needed property to mark x86-64-v2; rebuild with -mneeded, or link with -Wl,-z,x86-64-v2\n"), {}},
      {"missing property: the machine stays", "aarch64-linux-gnu",
       {"--output-mach", "x86_64", "--mark", "BTI"}, 1,
       "hexquill: 0 changed, 0 already as wanted, 0 passed over, 1 failed\n",
       tool_error("x.o: No aarch64 feature property to mark BTI; rebuild with -mbranch-protection=standard\n"), {}},
      {"another machine's mark, header already as wanted", "x86_64-linux-gnu",
       {"--output-osabi", "0", "--mark", "BTI"}, 0,
       "hexquill: 0 changed, 0 already as wanted, 1 passed over, 0 failed\n", "", {}},
      {"another machine's mark, header changed", "x86_64-linux-gnu", {"--output-osabi", "3", "--mark", "BTI"}, 0,
       "x.o: EI_OSABI none -> Linux\nhexquill: 1 changed, 0 already as wanted, 0 passed over, 0 failed\n", "",
       {7}},
      {"another machine's unmark on a 32-bit object", "powerpc-linux-gnu",
       {"--output-abiversion", "0", "--unmark", "IBT"}, 0,
       "hexquill: 0 changed, 0 already as wanted, 1 passed over, 0 failed\n", "", {}},
      {"an unmark of an absent property is as wanted", "x86_64-linux-gnu",
       {"--output-osabi", "0", "--unmark", "IBT", "--mark", "BTI"}, 0,
       "hexquill: 0 changed, 1 already as wanted, 0 passed over, 0 failed\n", "", {}},
      {"object without a stack mark: the OSABI stays", "x86_64-linux-gnu",
       {"--output-osabi", "9", "--unmark", "execstack"}, 1, failed_one,
       tool_error("x.o: No stack mark to clear: cannot add one in place; "
                  "assemble with -Wa,--noexecstack or as --noexecstack, or link with -Wl,-z,noexecstack\n"), {},
       // The assembler adds no stack section to a source that has none.
       "printf '\\t.data\\n\\t.globl v\\nv:\\n\\t.long 1\\n' > v.s && "
       "clang --target=x86_64-linux-gnu -c v.s -o x.o"},
      {"shared object without a stack header: the OSABI stays", "x86_64-linux-gnu",
       {"--output-osabi", "9", "--unmark", "execstack"}, 1, failed_one,
       tool_error("x.o: No stack mark to clear: cannot add one in place; "
                  "assemble with -Wa,--noexecstack or as --noexecstack, or link with -Wl,-z,noexecstack\n"), {},
       "printf 'int f(void) { return 1; }\\n' > f.c && clang --target=x86_64-linux-gnu -fPIC -c f.c -o f.o && "
       + std::string(hqtest::any_target_linker) + " -shared -z nognustack f.o -o x.o"},
      {"section name table index past the table: the OSABI stays", "x86_64-linux-gnu",
       {"--output-osabi", "9", "--unmark", "execstack"}, 1, failed_one,
       tool_error("x.o: Invalid section name string table index\n"), {}, "", {{62, 0xf0}, {63, 0}}, true},
      {"section table past the end: the ABI version stays", "x86_64-linux-gnu",
       {"--output-abiversion", "1", "--unmark", "execstack"}, 1, failed_one,
       tool_error("x.o: Invalid section header table\n"), {}, "", {{46, 0x7f}}, true},
      {"section table past the end of a 32-bit object: the OSABI stays", "i386-linux-gnu",
       {"--output-osabi", "9", "--unmark", "execstack"}, 1, failed_one,
       tool_error("x.o: Invalid section header table\n"), {}, "", {{35, 0x7f}}, true},
  };
  for (const whole_case &c : cases) {
    for (bool check : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (check ? ", --check" : ""));
      scratch_dir dir;
      std::string path = dir / "x.o";
      if (c.make.empty())
        copy_sample(dir, c.target);
      else
        ASSERT_TRUE(shell("cd '" + dir.path() + "' && " + c.make));
      if (!c.damage.empty()) {
        bytes damaged = read_file(path);
        for (auto [offset, value] : c.damage)
          damaged.at(offset) = value;
        write_file(path, damaged);
      }
      bytes before = read_file(path);
      std::vector<std::string> args = {"--report"};
      if (check)
        args.push_back("--check");
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back(path);
      run_result r = run_tool(args, {{}, false, dir.path()});
      std::string out = c.out;
      std::string err = c.err;
      for (std::string *text : {&out, &err})
        for (size_t at = text->find("x.o"); at != std::string::npos; at = text->find("x.o", at + path.size()))
          text->replace(at, 3, path);
      // A check reports a missing mark as a change to make, not a failure.
      if (check && c.status == 1 && !c.check_fails) {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.status, check && c.status == 0 && !c.changed.empty() ? 2 : c.status);
        EXPECT_EQ(r.err, err);
        if (!check) {
          EXPECT_EQ(r.out, out);
        }
      }
      EXPECT_EQ(differing_offsets(before, read_file(path)), check ? std::vector<size_t>{} : c.changed);
    }
  }
}

// Notes as the system's compilers and linkers lay them out never touch the
// headers: the C library's start files, shared library and static
// archive are checked and edited without a message, and an unmark that is
// marked again gives back the very bytes.
TEST(whole_object, the_c_library_objects_are_still_edited)
{
  const std::string lib = "/usr/lib/x86_64-linux-gnu/";
  for (const char *name : {"crt1.o", "crti.o", "crtn.o", "libc.so.6", "libc_nonshared.a"}) {
    SCOPED_TRACE(name);
    if (!file_exists(lib + name))
      GTEST_SKIP() << lib + name << " is not installed";
    scratch_dir dir;
    std::string path = dir / name;
    copy_file(lib + name, path);
    bytes before = read_file(path);
    run_result check = run_tool({"--check", "--mark", "x86-64-baseline", "--unmark", "LAM_U57", path});
    EXPECT_NE(check.status, 1);
    EXPECT_EQ(check.err, "");
    run_result clear = run_tool({"--unmark", "x86-64-baseline", path});
    EXPECT_EQ(clear.status, 0);
    EXPECT_EQ(clear.err, "");
    // An object that had the level lost that one bit; marked again, it is
    // as it was.
    std::vector<size_t> changed = differing_offsets(before, read_file(path));
    if (!changed.empty()) {
      run_result restore = run_tool({"--mark", "x86-64-baseline", path});
      EXPECT_EQ(restore.status, 0);
      EXPECT_EQ(restore.err, "");
      EXPECT_EQ(read_file(path), before);
    }
  }
}

}  // namespace
