// A run killed part-way over a large archive leaves every header whole, old
// or new, and the same command run again finishes the job: the archive then
// equals that of a run that was never interrupted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

using namespace hqtest;

namespace {

constexpr int member_count = 3000;
const std::vector<std::string> edit{"--output-osabi", "FreeBSD", "--output-abiversion", "3"};

// Starts the tool on path and kills it after delay; true when it was still
// running then.
bool run_and_kill(const std::string &path, std::chrono::microseconds delay)
{
  std::vector<std::string> arguments = edit;
  arguments.push_back(path);
  pid_t pid = start_tool(arguments);
  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  return wait_for(pid) == 128 + SIGKILL;
}

TEST(interrupted_run, leaves_whole_headers_and_a_second_run_finishes)
{
  scratch_dir dir;
  // Copies of one compiled object under distinct names, archived by the
  // archiver in one go.
  bytes object = read_file(sample_object("x86_64-linux-gnu"));
  ASSERT_TRUE(shell("mkdir '" + dir.path() + "/objs'"));
  for (int i = 0; i < member_count; ++i)
    write_file(dir / ("objs/m" + std::to_string(i) + ".o"), object);
  ASSERT_TRUE(shell("cd '" + dir.path() + "/objs' && ls | xargs ar qcS ../big.a"));
  std::string pristine = dir / "big.a";
  bytes before = read_file(pristine);
  std::vector<size_t> osabi = elf_osabi_offsets(before);
  ASSERT_EQ(osabi.size(), static_cast<size_t>(member_count));

  std::string finished = dir / "finished.a";
  copy_file(pristine, finished);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_tool_on(edit, finished).status, 0);
  auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  bytes expected = read_file(finished);
  ASSERT_EQ(differing_offsets(before, expected).size(), 2 * osabi.size());

  // Kill at points spread over the length of a whole run; the machine's
  // load moves them, so at least one must have landed with some headers
  // edited and others not.
  int cut_in_the_middle = 0;
  for (int tenth = 1; tenth <= 9; ++tenth) {
    SCOPED_TRACE("killed after " + std::to_string(tenth) + "/10 of a run");
    std::string path = dir / "killed.a";
    copy_file(pristine, path);
    bool killed = run_and_kill(path, full * tenth / 10);
    bytes after = read_file(path);
    ASSERT_EQ(after.size(), before.size());
    size_t edited = 0;
    for (size_t offset : osabi) {
      bool osabi_new = after[offset] == 9, version_new = after[offset + 1] == 3;
      EXPECT_EQ(osabi_new, version_new) << "mixed header at " << offset;
      EXPECT_EQ(osabi_new || after[offset] == before[offset], true) << offset;
      edited += osabi_new;
    }
    // Nothing but those two bytes of each header was touched.
    for (size_t offset : differing_offsets(before, after))
      EXPECT_EQ(expected[offset], after[offset]) << offset;
    if (killed && edited > 0 && edited < osabi.size())
      ++cut_in_the_middle;

    run_result again = run_tool_on(edit, path);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_TRUE(read_file(path) == expected);
  }
  EXPECT_GT(cut_in_the_middle, 0) << "no kill landed inside a run of " << full.count() << " µs";
}

}  // namespace
