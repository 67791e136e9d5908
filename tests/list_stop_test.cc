// A stop signal over a --files0-from run: it ends the run between listed
// names, and while the run waits for a list that a pipe brings slowly. Every
// header is whole, the summary counts what was written, and the run ends by
// the signal. The waits below only keep a broken tool from hanging the
// suite; what is asserted is the outcome.
#include <gtest/gtest.h>
#include <fcntl.h>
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

// The header bytes that the edit below changes: EI_OSABI, EI_ABIVERSION, e_type.
const std::vector<std::string> edit{"--report", "--output-osabi", "FreeBSD", "--output-abiversion", "3",
                                    "--output-type", "exec"};

// A minute: only a tool that never ends reaches it.
constexpr std::chrono::minutes hang_guard{1};

// Waits until the file's EI_OSABI byte is FreeBSD's; false after a minute.
bool wait_until_edited(const std::string &path)
{
  for (int tick = 0; tick < 60000; ++tick) {
    if (read_file(path)[7] == 9)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::string last_line(std::string text)
{
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.erase(0, start + 1);
}

std::string summary(size_t changed)
{
  return "hexquill: " + std::to_string(changed) + " changed, 0 already as wanted, 0 passed over, 0 failed";
}

TEST(list_stop, a_stop_signal_ends_the_run_between_listed_names)
{
  scratch_dir dir;
  constexpr int count = 10000;
  bytes before = read_file(sample_object("x86_64-linux-gnu"));
  bytes after = before;
  after[7] = 9;
  after[8] = 3;
  after[16] = 2;  // ET_EXEC, little-endian
  ASSERT_EQ(before[16], 1);
  std::string list;
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    std::string name = std::to_string(i);  // appended: the compiler misreads "o" + string here
    name += ".o";
    paths.push_back(dir / name);
    write_file(paths.back(), before);
    list += paths.back();
    list += '\0';
  }
  write_text(dir / "list", list);
  std::vector<std::string> args = edit;
  args.push_back("--files0-from=" + dir / "list");

  int null_in = open("/dev/null", O_RDONLY);
  ASSERT_GE(null_in, 0);
  pid_t pid = start_tool(args, redirect_child(null_in, dir / "out"));
  close(null_in);
  bool started = wait_until_edited(paths[0]);
  kill(pid, SIGTERM);
  int status = wait_for(pid, hang_guard);
  ASSERT_TRUE(started);
  EXPECT_EQ(status, 128 + SIGTERM);

  // The files edited come first in the list's order, each whole; the rest
  // are untouched.
  size_t edited = 0;
  for (int i = 0; i < count; ++i) {
    bytes now = read_file(paths[static_cast<size_t>(i)]);
    if (now == after) {
      ASSERT_EQ(edited, static_cast<size_t>(i)) << paths[static_cast<size_t>(i)] << " edited after one that was not";
      ++edited;
    } else {
      ASSERT_EQ(now, before) << paths[static_cast<size_t>(i)] << " half written";
    }
  }
  EXPECT_GE(edited, 1u);
  EXPECT_LT(edited, static_cast<size_t>(count));
  bytes out = read_file(dir / "out");
  EXPECT_EQ(last_line(std::string(out.begin(), out.end())), summary(edited));
}

TEST(list_stop, a_stop_signal_ends_the_wait_for_a_list_whose_writer_never_closes)
{
  scratch_dir dir;
  std::string a = copy_sample(dir, "x86_64-linux-gnu", "a.o");
  std::string b = copy_sample(dir, "x86_64-linux-gnu", "b.o");
  bytes untouched = read_file(b);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::vector<std::string> args = edit;
  args.push_back("--files0-from=-");
  pid_t pid = start_tool(args, redirect_child(fds[0], dir / "out"));
  close(fds[0]);
  std::string first = a + '\0';
  ASSERT_EQ(write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  bool edited = wait_until_edited(a);
  kill(pid, SIGTERM);
  int status = wait_for(pid, hang_guard);
  // A name written after the signal is never edited.
  signal(SIGPIPE, SIG_IGN);
  std::string second = b + '\0';
  (void)!write(fds[1], second.data(), second.size());
  close(fds[1]);
  signal(SIGPIPE, SIG_DFL);
  ASSERT_TRUE(edited);
  ASSERT_NE(status, -1) << "the run went on waiting for the list";
  EXPECT_EQ(status, 128 + SIGTERM);
  bytes out = read_file(dir / "out");
  EXPECT_EQ(std::string(out.begin(), out.end()), a + ": e_type rel -> exec, EI_OSABI none -> FreeBSD, EI_ABIVERSION 0 -> 3\n" + summary(1) + "\n");
  EXPECT_EQ(read_file(b), untouched);
}

}  // namespace
