// Only regular files are edited. A path that stat shows is something else
// is never opened; a path that turns into something else between the stat
// and the open (the opener below stands in for that race) is refused on
// its descriptor before a byte is read or written. A thin member or nested
// archive refused so stops the walk as one that cannot be opened does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "edit/edit_file.h"
#include "harness.h"

using namespace hqtest;

namespace {

enum class impostor { fifo, char_device, directory };

const char *shown(impostor kind)
{
  switch (kind) {
  case impostor::fifo:
    return "FIFO";
  case impostor::char_device:
    return "character device";
  case impostor::directory:
    return "directory";
  }
  return "?";
}

// Opens files as the tool does, except that one path yields a descriptor of
// something else; records every path it is asked for.
class swapping_opener final : public hexquill::file_opener {
public:
  swapping_opener(std::string target, std::string impostor_path)
      : target_(std::move(target)), impostor_path_(std::move(impostor_path))
  {
  }
  hexquill::expected<int, int> open_file(const char *path, hexquill::file_access) const override
  {
    asked.push_back(path);
    if (target_ == path)
      return hqtest::opened_fd(open(impostor_path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return hqtest::opened_fd(open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
  mutable std::vector<std::string> asked;

private:
  std::string target_;
  std::string impostor_path_;
};

// Real objects and archives made by the archiver: plain x.o; thin t.a of
// a.o b.o c.o; regular r.a of d.o e.o; thin m.a of a.o, references into
// r.a, then c.o.
struct fixture {
  scratch_dir dir;
  std::vector<std::string> files{"x.o", "a.o", "b.o", "c.o", "d.o", "e.o", "t.a", "r.a", "m.a"};
  std::vector<bytes> before;
  fixture()
  {
    for (const char *name : {"x.o", "a.o", "b.o", "c.o", "d.o", "e.o"})
      copy_sample(dir, "x86_64-linux-gnu", name);
    EXPECT_TRUE(shell("cd '" + dir.path() + "' && ar rcT t.a a.o b.o c.o && ar rc r.a d.o e.o && ar rcT m.a a.o r.a c.o"));
    for (const std::string &name : files)
      before.push_back(read_file(dir / name));
  }
  // The files whose ELF header (byte 7, or the members' in r.a) now reads
  // FreeBSD; every other file must be as it was.
  void expect_edited(const std::vector<std::string> &edited) const
  {
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i]);
      struct stat st;
      if (lstat((dir / files[i]).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        continue;  // put in a file's place by the test
      bytes now = read_file(dir / files[i]);
      bool expected = std::find(edited.begin(), edited.end(), files[i]) != edited.end();
      if (!expected) {
        EXPECT_EQ(now, before[i]);
      } else if (files[i] == "r.a") {
        EXPECT_EQ(differing_offsets(before[i], now), elf_osabi_offsets(before[i]));
      } else {
        EXPECT_EQ(differing_offsets(before[i], now), std::vector<size_t>{7});
      }
    }
  }
};

struct race_case {
  const char *what;
  const char *argument;  // in the fixture's directory
  const char *swapped;   // the path the opener swaps
  std::vector<std::string> edited;
  std::string messages;  // with DIR for the directory
};

std::string with_dir(std::string text, const std::string &dir)
{
  for (size_t at; (at = text.find("DIR")) != std::string::npos;)
    text.replace(at, 3, dir);
  return text;
}

TEST(irregular_files, a_path_swapped_after_the_stat_is_refused_on_its_descriptor)
{
  const race_case cases[] = {
      {"file argument", "x.o", "x.o", {}, "hexquill: Error: 'DIR/x.o' is not an ordinary file\n"},
      {"archive argument", "t.a", "t.a", {}, "hexquill: Error: 'DIR/t.a' is not an ordinary file\n"},
      {"thin member: the walk stops there", "t.a", "b.o", {"a.o"},
       "hexquill: Error: 'DIR/b.o' is not an ordinary file\n"},
      {"nested archive: its references cannot be reached", "m.a", "r.a", {"a.o"},
       "hexquill: Error: 'DIR/r.a' is not an ordinary file\n"
       "hexquill: Error: DIR/m.a[<corrupt>(r.a)]: failed to seek to archive member\n"},
  };
  for (const race_case &c : cases) {
    for (impostor kind : {impostor::fifo, impostor::char_device, impostor::directory}) {
      SCOPED_TRACE(std::string(c.what) + ", " + shown(kind));
      fixture f;
      std::string impostor_path = "/dev/null";
      int fifo_writer = -1;
      if (kind == impostor::fifo) {
        impostor_path = f.dir / "fifo";
        ASSERT_EQ(mkfifo(impostor_path.c_str(), 0600), 0);
        // Bytes waiting in the FIFO show whether the tool read any.
        fifo_writer = open(impostor_path.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fifo_writer, 0);
        ASSERT_EQ(write(fifo_writer, "waiting", 7), 7);
      } else if (kind == impostor::directory) {
        impostor_path = f.dir / "subdir";
        ASSERT_EQ(mkdir(impostor_path.c_str(), 0700), 0);
      }
      swapping_opener opener(f.dir / c.swapped, impostor_path);
      hexquill::edit_request request;
      request.header.output_osabi = 9;
      hexquill::digest_request(request);
      collecting_sink sink;
      hexquill::edit_context context{request, sink, opener};

      EXPECT_EQ(hexquill::edit_one_file(context, (f.dir / c.argument).c_str()), hexquill::status::failed);
      EXPECT_EQ(sink.text(), with_dir(c.messages, f.dir.path()));
      EXPECT_NE(std::find(opener.asked.begin(), opener.asked.end(), f.dir / c.swapped), opener.asked.end());
      f.expect_edited(c.edited);
      if (fifo_writer >= 0) {
        char got[16];
        EXPECT_EQ(read(fifo_writer, got, sizeof got), 7);
        EXPECT_EQ(std::string(got, 7), "waiting");
        close(fifo_writer);
      }
    }
  }
}

// Real files that are not regular, named by a thin archive: stat sees them
// first, so they are never opened, and the messages give the resolved path.
TEST(irregular_files, thin_members_and_nested_archives_that_are_not_regular_files_are_never_opened)
{
  struct real_case {
    const char *what;
    const char *argument;
    const char *replaced;
    bool needs_root;
    std::vector<std::string> edited;
    std::string messages;
  };
  const real_case cases[] = {
      {"FIFO as thin member", "t.a", "b.o", false, {"a.o"}, "hexquill: Error: 'DIR/b.o' is not an ordinary file\n"},
      {"character device as thin member", "t.a", "b.o", true, {"a.o"},
       "hexquill: Error: 'DIR/b.o' is not an ordinary file\n"},
      {"directory as thin member", "t.a", "c.o", false, {"a.o", "b.o"},
       "hexquill: Error: 'DIR/c.o' is not an ordinary file\n"},
      {"FIFO as nested archive", "m.a", "r.a", false, {"a.o"},
       "hexquill: Error: 'DIR/r.a' is not an ordinary file\n"
       "hexquill: Error: DIR/m.a[<corrupt>(r.a)]: failed to seek to archive member\n"},
      {"character device as nested archive", "m.a", "r.a", true, {"a.o"},
       "hexquill: Error: 'DIR/r.a' is not an ordinary file\n"
       "hexquill: Error: DIR/m.a[<corrupt>(r.a)]: failed to seek to archive member\n"},
  };
  bool skipped = false;
  for (const real_case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) {
      skipped = true;  // mknod needs root; the suite runs as root in CI
      continue;
    }
    fixture f;
    std::string replaced = f.dir / c.replaced;
    ASSERT_EQ(unlink(replaced.c_str()), 0);
    std::string what = c.what;
    if (what.find("FIFO") != std::string::npos) {
      ASSERT_EQ(mkfifo(replaced.c_str(), 0600), 0);
    } else if (what.find("device") != std::string::npos) {
      ASSERT_EQ(mknod(replaced.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    } else {
      ASSERT_EQ(mkdir(replaced.c_str(), 0700), 0);
    }

    run_result r = run_tool({"--output-osabi", "FreeBSD", f.dir / c.argument});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, with_dir(c.messages, f.dir.path()));
    f.expect_edited(c.edited);
  }
  if (skipped)
    GTEST_SKIP() << "the character-device rows need root";
}

// The opener is not even asked for a path that stat shows is not a
// regular file.
TEST(irregular_files, the_opener_is_not_asked_for_what_stat_refuses)
{
  fixture f;
  std::string member = f.dir / "b.o";
  ASSERT_EQ(unlink(member.c_str()), 0);
  ASSERT_EQ(mkfifo(member.c_str(), 0600), 0);
  swapping_opener opener("", "");
  hexquill::edit_request request;
  request.header.output_osabi = 9;
  hexquill::digest_request(request);
  collecting_sink sink;
  hexquill::edit_context context{request, sink, opener};
  EXPECT_EQ(hexquill::edit_one_file(context, (f.dir / "t.a").c_str()), hexquill::status::failed);
  EXPECT_EQ(sink.text(), tool_error("'" + member + "' is not an ordinary file\n"));
  EXPECT_EQ(opener.asked, (std::vector<std::string>{f.dir / "t.a", f.dir / "a.o"}));
}

}  // namespace
