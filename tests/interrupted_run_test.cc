// A run killed part-way over a large archive leaves every header whole, old
// or new, and the same command run again finishes the job: the archive then
// equals that of a run that was never interrupted. A stop signal ends a run
// whose report waits for a reader that stopped reading, and what the reader
// got is a prefix of the whole report; the JSON summary and the SARIF
// invocation of a stopped run name the signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

using namespace hqtest;

namespace {

constexpr int member_count = 3000;
const std::vector<std::string> edit{"--output-osabi", "FreeBSD", "--output-abiversion", "3"};

// Copies of one compiled object under distinct names, archived by the
// archiver in one go, as dir/big.a.
std::string build_archive(const scratch_dir &dir, int count)
{
  bytes object = read_file(sample_object("x86_64-linux-gnu"));
  EXPECT_TRUE(shell("mkdir '" + dir.path() + "/objs'"));
  for (int i = 0; i < count; ++i)
    write_file(dir / ("objs/m" + std::to_string(i) + ".o"), object);
  EXPECT_TRUE(shell("cd '" + dir.path() + "/objs' && ls | xargs ar qcS ../big.a"));
  return dir / "big.a";
}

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
  std::string pristine = build_archive(dir, member_count);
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

// The tool's standard output and input as given, the stop signals at their
// defaults whatever the test inherited (a background job ignores SIGINT),
// and a hang guard: a run that a stop did not end is killed by SIGALRM,
// a status the tests below never expect. Async-signal-safe calls only.
std::function<void()> child_setup(int out_fd, int in_fd)
{
  return [out_fd, in_fd] {
    if (dup2(out_fd, STDOUT_FILENO) < 0 || dup2(in_fd, STDIN_FILENO) < 0)
      _exit(126);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
      signal(signal_number, SIG_DFL);
    alarm(60);
  };
}

std::string read_all(int fd)
{
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

// A pipe whose read end the test holds, one page deep so that it is full
// after the first page of a report; both ends close on exec.
struct small_pipe {
  int read_end = -1;
  int write_end = -1;
  int capacity = 0;
  small_pipe()
  {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      abort();
    read_end = fds[0];
    write_end = fds[1];
    capacity = fcntl(write_end, F_SETPIPE_SZ, 4096);
  }
  ~small_pipe()
  {
    close(read_end);
    close_write_end();
  }
  void close_write_end()
  {
    if (write_end >= 0)
      close(write_end);
    write_end = -1;
  }
  // Waits until the pipe holds all it can; false after a minute.
  bool wait_until_full() const
  {
    for (int tick = 0; tick < 60000; ++tick) {
      int queued = 0;
      if (ioctl(read_end, FIONREAD, &queued) == 0 && queued >= capacity)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

// How long the run may take to end once the signal is sent. A run ends at
// once; the margin is for a loaded machine and the sanitizers' builds.
constexpr auto end_deadline = std::chrono::seconds(5);

TEST(stopped_report, a_stop_ends_a_run_whose_report_waits_for_a_reader_that_stopped_reading)
{
  scratch_dir dir;
  constexpr int count = 1000;
  std::string pristine = build_archive(dir, count);
  bytes before = read_file(pristine);
  std::vector<size_t> osabi = elf_osabi_offsets(before);
  ASSERT_EQ(osabi.size(), static_cast<size_t>(count));
  const std::string path = dir / "edited.a";
  const std::vector<std::string> args{"--report=json", "--output-osabi", "FreeBSD", path};
  copy_file(pristine, path);
  run_result whole = run_tool(args);
  ASSERT_EQ(whole.status, 0) << whole.err;
  // Several times what the pipe and the tool's own buffer hold.
  ASSERT_GT(whole.out.size(), size_t{256} << 10);

  copy_file(pristine, path);
  small_pipe out;
  ASSERT_GT(out.capacity, 0);
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null_in, 0);
  pid_t pid = start_tool(args, child_setup(out.write_end, null_in));
  close(null_in);
  out.close_write_end();
  bool full = out.wait_until_full();
  kill(pid, SIGTERM);
  auto sent = std::chrono::steady_clock::now();
  // Nothing is read until the run has ended: it must end by itself.
  int status = wait_for(pid);
  auto took = std::chrono::steady_clock::now() - sent;
  std::string got = read_all(out.read_end);
  ASSERT_TRUE(full) << "the report never filled the pipe";
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_LT(took, end_deadline);
  ASSERT_FALSE(got.empty());
  EXPECT_LT(got.size(), whole.out.size());
  EXPECT_EQ(whole.out.compare(0, got.size(), got), 0) << "not a prefix of the whole report:\n" << got;

  // The members edited come first, each header whole, and each one whose
  // line got out was edited.
  bytes after = read_file(path);
  size_t edited = 0;
  for (size_t i = 0; i < osabi.size(); ++i) {
    if (after[osabi[i]] == 9) {
      ASSERT_EQ(edited, i) << "member " << i << " edited after one that was not";
      ++edited;
    } else {
      ASSERT_EQ(after[osabi[i]], before[osabi[i]]) << "member " << i;
    }
  }
  size_t lines = static_cast<size_t>(std::count(got.begin(), got.end(), '\n'));
  EXPECT_GE(edited, lines);
  EXPECT_LT(edited, static_cast<size_t>(count));
  EXPECT_EQ(differing_offsets(before, after).size(), edited);
}

// The signal arrives while the run waits for its list, with the report
// still in the tool's buffer; standard output is a pipe that holds less
// than the report and is not read. The run does not wait for it: it ends
// by the signal, with as much of the report as the pipe took.
TEST(stopped_report, after_a_stop_the_run_does_not_wait_for_its_reader)
{
  scratch_dir dir;
  constexpr int count = 40;
  std::vector<std::string> names;
  std::string list;
  for (int i = 0; i < count; ++i) {
    std::string name = std::to_string(i);  // appended: the compiler misreads "o" + string here
    name += ".o";
    names.push_back(name);
    list += copy_sample(dir, "x86_64-linux-gnu", name);
    list += '\0';
  }
  write_text(dir / "list", list);
  const std::string last = dir / names.back();
  const std::vector<std::string> args{"--report=json", "--output-osabi", "FreeBSD", "--files0-from=-"};
  run_result whole = run_tool({"--report=json", "--output-osabi", "FreeBSD", "--files0-from=" + dir / "list"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  for (const std::string &name : names)
    copy_sample(dir, "x86_64-linux-gnu", name);

  small_pipe out;
  ASSERT_GT(out.capacity, 0);
  ASSERT_GT(whole.out.size(), static_cast<size_t>(out.capacity));
  int list_pipe[2];
  ASSERT_EQ(pipe2(list_pipe, O_CLOEXEC), 0);
  pid_t pid = start_tool(args, child_setup(out.write_end, list_pipe[0]));
  close(list_pipe[0]);
  out.close_write_end();
  // The whole list but for its end: the run then waits for more.
  ASSERT_EQ(write(list_pipe[1], list.data(), list.size()), static_cast<ssize_t>(list.size()));
  bool edited = false;
  for (int tick = 0; tick < 60000 && !edited; ++tick) {
    edited = read_file(last)[7] == 9;
    if (!edited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGTERM);
  auto sent = std::chrono::steady_clock::now();
  int status = wait_for(pid);
  auto took = std::chrono::steady_clock::now() - sent;
  close(list_pipe[1]);
  std::string got = read_all(out.read_end);
  ASSERT_TRUE(edited);
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_LT(took, end_deadline);
  ASSERT_FALSE(got.empty());
  EXPECT_LT(got.size(), whole.out.size());
  EXPECT_EQ(whole.out.compare(0, got.size(), got), 0) << "not a prefix of the whole report:\n" << got;
}

// A run stopped while it waits for its list: the JSON summary gives the
// shell's status for the signal and names it; the SARIF invocation says the
// run did not succeed and names the signal, and the log is still valid
// SARIF; the text summary is as ever. The run itself ends by the signal.
TEST(stopped_report, the_summary_and_the_invocation_name_the_stop_signal)
{
  const std::string validator = "/opt/sarif-multitool/bin/sarif-multitool";
  struct stop_case {
    const char *format;
    int signal_number;
    std::string ending;  // how the report ends
  };
  const std::string counts = R"({"summary": {"changed": 1, "already as wanted": 0, "passed over": 0, "failed": 0})";
  const stop_case cases[] = {
      {"json", SIGTERM, "\n" + counts + R"(, "status": 143, "signal": "SIGTERM"})" "\n"},
      {"json", SIGINT, "\n" + counts + R"(, "status": 130, "signal": "SIGINT"})" "\n"},
      {"sarif", SIGTERM,
       R"(], "invocations": [{"executionSuccessful": false, "exitSignalName": "SIGTERM", "exitSignalNumber": 15}]}]})"
       "\n"},
      {"sarif", SIGHUP,
       R"(], "invocations": [{"executionSuccessful": false, "exitSignalName": "SIGHUP", "exitSignalNumber": 1}]}]})"
       "\n"},
      {"text", SIGTERM, "\nhexquill: 1 changed, 0 already as wanted, 0 passed over, 0 failed\n"},
  };
  for (const stop_case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + ", signal " + std::to_string(c.signal_number));
    scratch_dir dir;
    std::string object = copy_sample(dir, "x86_64-linux-gnu", "a.o");
    std::string report_path = dir / (std::string("out.") + c.format);
    int out_fd = open(report_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out_fd, 0);
    int names[2];
    ASSERT_EQ(pipe2(names, O_CLOEXEC), 0);
    pid_t pid = start_tool({std::string("--report=") + c.format, "--output-osabi", "FreeBSD", "--files0-from=-"},
                           child_setup(out_fd, names[0]));
    close(out_fd);
    close(names[0]);
    std::string name = object + '\0';
    ASSERT_EQ(write(names[1], name.data(), name.size()), static_cast<ssize_t>(name.size()));
    bool edited = false;
    for (int tick = 0; tick < 60000 && !edited; ++tick) {
      edited = read_file(object)[7] == 9;
      if (!edited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, c.signal_number);
    int status = wait_for(pid);
    close(names[1]);
    ASSERT_TRUE(edited);
    EXPECT_EQ(status, 128 + c.signal_number);
    bytes written = read_file(report_path);
    std::string report(written.begin(), written.end());
    EXPECT_TRUE(report.ends_with(c.ending)) << report;
    EXPECT_EQ(report.find("\"status\": 0"), std::string::npos);
    EXPECT_EQ(report.find("exitCode"), std::string::npos);
    if (std::string(c.format) == "sarif") {
      ASSERT_EQ(access(validator.c_str(), X_OK), 0)
          << "no SARIF validator at " << validator << " (run scripts/install-test-deps.sh)";
      run_result checked = run_program({validator, "validate", "-o", dir / "validated.sarif", report_path});
      EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
      EXPECT_EQ(checked.out.find(": error "), std::string::npos) << checked.out;
      // The tool has no web page to name as its informationUri: that one
      // warning alone is expected.
      std::string warnings;
      std::istringstream lines(checked.out);
      for (std::string line; std::getline(lines, line);)
        if (line.find(": warning ") != std::string::npos &&
            line.find(": warning SARIF2005: runs[0].tool.driver: The tool 'hexquill' does not provide "
                      "'informationUri'.") == std::string::npos)
          warnings += line + '\n';
      EXPECT_EQ(warnings, "") << checked.out;
    }
  }
}

}  // namespace
