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
};

TEST(whole_object, marks_and_header_changes_land_together_or_not_at_all)
{
  const std::string summary = "hexquill: ";
  const whole_case cases[] = {
      {"missing property: the OSABI stays", "x86_64-linux-gnu", {"--output-osabi", "9", "--mark", "x86-64-v2"}, 1,
       "hexquill: 0 changed, 0 already as wanted, 0 passed over, 1 failed\n",
       tool_error("x.o: No x86 ISA needed property to mark x86-64-v2\n"), {}},
      {"missing property: the machine stays", "aarch64-linux-gnu",
       {"--output-mach", "x86_64", "--mark", "BTI"}, 1,
       "hexquill: 0 changed, 0 already as wanted, 0 passed over, 1 failed\n",
       tool_error("x.o: No aarch64 feature property to mark BTI\n"), {}},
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
  };
  for (const whole_case &c : cases) {
    for (bool check : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (check ? ", --check" : ""));
      scratch_dir dir;
      std::string path = copy_sample(dir, c.target);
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
      if (check && c.status == 1) {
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
