// Runs of the real tool in environments that scripts, cron and daemons
// hand it: standard descriptors closed, standard error on a pipe nobody
// reads, a file-size limit. Only the requested header bytes may change, and
// the statuses are those of an ordinary run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"

using namespace hqtest;

namespace {

// Runs the tool with arguments; in_child prepares the child's descriptors
// and limits just before the exec. Standard output and error go wherever
// in_child leaves them (the test's own unless changed). Returns the exit
// status, or 128 + the signal.
int run_in(const std::vector<std::string> &arguments, const std::function<void()> &in_child)
{
  return wait_for(start_tool(arguments, [&] {
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    in_child();
  }));
}

// A regular archive made by the archiver: an x86-64 object, a text member
// that is not ELF, and an s390x object.
struct mixed_archive {
  scratch_dir dir;
  std::string path = dir / "lib.a";
  bytes before;
  mixed_archive()
  {
    copy_sample(dir, "x86_64-linux-gnu", "a.o");
    copy_sample(dir, "s390x-linux-gnu", "z.o");
    write_text(dir / "n.txt", "hi\n");
    EXPECT_TRUE(shell("cd '" + dir.path() + "' && ar rc lib.a a.o n.txt z.o"));
    before = read_file(path);
  }
};

// Where the byte at each OSABI offset of the archive is now FreeBSD (9) and
// nothing else changed.
void expect_only_osabi_changed(const bytes &before, const bytes &after)
{
  std::vector<size_t> expected = elf_osabi_offsets(before);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(differing_offsets(before, after), expected);
  for (size_t offset : expected)
    EXPECT_EQ(after[offset], 9) << offset;
}

TEST(closed_standard_descriptor, never_becomes_the_edited_file)
{
  struct closed_case {
    const char *what;
    std::vector<int> closed;
  };
  const closed_case cases[] = {
      {"standard input", {0}},
      {"standard output", {1}},
      {"standard error", {2}},
      {"all three", {0, 1, 2}},
  };
  for (const closed_case &c : cases) {
    SCOPED_TRACE(c.what);
    mixed_archive archive;
    int status = run_in({"--output-osabi", "FreeBSD", archive.path}, [&] {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);  // the test's own output stays clean
      dup2(null, 2);
      close(null);
      for (int fd : c.closed)
        close(fd);
    });
    EXPECT_EQ(status, 1);  // the text member is not ELF
    expect_only_osabi_changed(archive.before, read_file(archive.path));
  }
}

// A feature option on an object of another machine is reported with status
// 0; a closed standard error must not turn that into anything else, nor
// write the message into the object.
TEST(closed_standard_descriptor, keeps_the_status_of_a_run_with_it_open)
{
  scratch_dir dir;
  std::string object = copy_sample(dir, "s390x-linux-gnu");
  bytes exec = read_file(object);
  exec[16] = 0;  // big-endian e_type: ET_EXEC
  exec[17] = 2;
  write_file(object, exec);
  std::vector<std::string> arguments{"--output-osabi", "FreeBSD", "--enable-x86-feature", "ibt", object};

  run_result open_run = run_tool(arguments);
  EXPECT_EQ(open_run.status, 0);
  EXPECT_EQ(open_run.err, tool_error(object + ": Not an i386 nor x86-64 ELF file\n"));
  bytes edited = read_file(object);
  EXPECT_EQ(differing_offsets(exec, edited), std::vector<size_t>{7});

  write_file(object, exec);
  EXPECT_EQ(run_in(arguments, [] { close(2); }), 0);
  EXPECT_EQ(read_file(object), edited);
}

// Standard error is a pipe whose reader is gone before the run starts: each
// message fails with EPIPE and is lost, and every file is still handled.
TEST(signals, a_pipe_without_reader_loses_messages_not_files)
{
  scratch_dir dir;
  std::vector<std::string> arguments{"--output-osabi", "FreeBSD"};
  std::vector<std::string> objects;
  for (int i = 0; i < 4; ++i) {
    std::string number = std::to_string(i);  // appended: the system compiler misreads "x" + string
    std::string missing = dir / "missing";
    missing += number;
    arguments.push_back(missing);
    std::string name = "o";
    name += number;
    objects.push_back(copy_sample(dir, i % 2 == 0 ? "x86_64-linux-gnu" : "powerpc64-linux-gnu", name));
    arguments.push_back(objects.back());
  }
  mixed_archive archive;
  arguments.push_back(archive.path);

  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);
  int status = run_in(arguments, [&] { dup2(pipe_ends[1], 2); });
  close(pipe_ends[1]);
  EXPECT_EQ(status, 1);
  for (const std::string &object : objects)
    EXPECT_EQ(read_file(object)[7], 9) << object;
  expect_only_osabi_changed(archive.before, read_file(archive.path));
}

// A file-size limit below a member's header: the write there fails with
// EFBIG, reported as a failed update; members before the limit are edited,
// the rest of the archive stays as it was.
TEST(signals, a_file_size_limit_fails_the_write_with_a_message)
{
  scratch_dir dir;
  std::vector<std::string> names;
  for (const char *target : {"x86_64-linux-gnu", "i386-linux-gnu", "powerpc64-linux-gnu", "s390x-linux-gnu"}) {
    names.push_back(std::string(target) + ".o");
    copy_sample(dir, target, names.back());
  }
  ASSERT_TRUE(shell("cd '" + dir.path() + "' && ar rc lib.a " + names[0] + " " + names[1] + " " + names[2] +
                    " " + names[3]));
  std::string archive = dir / "lib.a";
  bytes before = read_file(archive);
  std::vector<size_t> osabi = elf_osabi_offsets(before);
  ASSERT_EQ(osabi.size(), 4u);
  rlim_t limit = osabi[2] - 7;  // the third member's ELF header starts here

  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  int status = run_in({"--output-osabi", "FreeBSD", archive}, [&] {
    dup2(err_pipe[1], 2);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
  });
  close(err_pipe[1]);
  std::string err;
  char buffer[4096];
  ssize_t n;
  while ((n = read(err_pipe[0], buffer, sizeof buffer)) > 0)
    err.append(buffer, static_cast<size_t>(n));
  close(err_pipe[0]);

  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, tool_error(archive + "(" + names[2] + "): Failed to update ELF header: File too large\n") +
                     tool_error(archive + "(" + names[3] + "): Failed to update ELF header: File too large\n"));
  EXPECT_EQ(differing_offsets(before, read_file(archive)), (std::vector<size_t>{osabi[0], osabi[1]}));
}

}  // namespace
