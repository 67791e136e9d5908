// The read-ahead window of file_stream when another stream writes: dropped
// whenever the written file may be the window's, kept when both files are
// known to differ (a thin archive's headers while a nested archive is edited).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <dirent.h>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "support/file_stream.h"

using hexquill::file_stream;
using hexquill::stream_registry;

namespace {

constexpr unsigned char old_byte = 0x11;

std::string make_file(const hqtest::scratch_dir &dir, const std::string &name)
{
  std::string path = dir / name;
  hqtest::write_file(path, hqtest::bytes(300, old_byte));
  return path;
}

const hexquill::system_opener opener;

// Every stream's file is registered when it is opened; one opened while
// the registry's table is full stays unknown.
file_stream open_stream(stream_registry &registry, const std::string &path, bool known)
{
  std::vector<file_stream> fillers;
  for (int i = 0; !known && i < 8; ++i)
    fillers.push_back(hexquill::stream_open(registry, path.c_str()));
  file_stream s = hexquill::stream_open(registry, path.c_str());
  EXPECT_TRUE(s.is_open()) << path;
  int64_t size = 0;
  if (s.is_open() && known) {
    EXPECT_TRUE(hexquill::stream_file_size(s, &size));
    EXPECT_EQ(size, 300);
  }
  return s;
}

unsigned char read_at(file_stream &s, int64_t offset)
{
  unsigned char c = 0;
  EXPECT_TRUE(hexquill::stream_seek(s, offset));
  EXPECT_EQ(hexquill::stream_read(s, &c, 1), 1u);
  return c;
}

void write_at(file_stream &s, int64_t offset, unsigned char value)
{
  EXPECT_TRUE(hexquill::stream_seek(s, offset));
  EXPECT_TRUE(hexquill::stream_write(s, &value, 1));
}

// Changes the file behind every stream's back: a window that is kept still
// shows the old byte.
void poke(const std::string &path, int64_t offset, unsigned char value)
{
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, &value, 1, offset), 1);
  close(fd);
}

TEST(FileStreamWindow, WriteToTheSameFileIsSeenByAnotherStream)
{
  struct sharing_case {
    const char *what;
    bool reader_known;
    bool writer_known;
    bool hard_link;
  };
  const sharing_case cases[] = {
      {"same path, both files known", true, true, false},
      {"hard link, both files known", true, true, true},
      {"hard link, writer's file unknown", true, false, true},
      {"hard link, reader's file unknown", false, true, true},
      {"same path, neither known", false, false, false},
  };
  for (const sharing_case &c : cases) {
    SCOPED_TRACE(c.what);
    hqtest::scratch_dir dir;
    std::string path = make_file(dir, "a");
    std::string other = path;
    if (c.hard_link) {
      other = dir / "link";
      ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    }
    stream_registry registry(opener);
    file_stream reader = open_stream(registry, path, c.reader_known);
    file_stream writer = open_stream(registry, other, c.writer_known);
    EXPECT_EQ(read_at(reader, 10), old_byte);  // window now covers 10..133
    write_at(writer, 20, 0x55);
    EXPECT_EQ(read_at(reader, 20), 0x55);
    EXPECT_EQ(hexquill::stream_close(writer), 0);
    EXPECT_EQ(hexquill::stream_close(reader), 0);
  }
}

TEST(FileStreamWindow, WriteToAnotherFileKeepsTheWindowOnlyWhenBothAreKnown)
{
  struct other_file_case {
    const char *what;
    bool reader_known;
    bool writer_known;
    bool window_kept;
  };
  const other_file_case cases[] = {
      {"both known", true, true, true},
      {"writer's file unknown", true, false, false},
      {"reader's file unknown", false, true, false},
  };
  for (const other_file_case &c : cases) {
    SCOPED_TRACE(c.what);
    hqtest::scratch_dir dir;
    std::string path = make_file(dir, "a");
    std::string other = make_file(dir, "b");
    stream_registry registry(opener);
    // Streams closed before, or gone out of scope, must not linger in the
    // bookkeeping.
    for (int i = 0; i < 20; ++i) {
      file_stream gone = open_stream(registry, other, true);
      if (i % 4 < 2) {
        EXPECT_EQ(hexquill::stream_close(gone), 0);
      }
    }

    file_stream reader = open_stream(registry, path, c.reader_known);
    file_stream writer = open_stream(registry, other, c.writer_known);
    EXPECT_EQ(read_at(reader, 10), old_byte);
    poke(path, 20, 0x77);
    write_at(writer, 20, 0x55);
    EXPECT_EQ(read_at(reader, 20), c.window_kept ? old_byte : 0x77);
    EXPECT_EQ(hexquill::stream_close(writer), 0);
    EXPECT_EQ(hqtest::read_file(other)[20], 0x55);

    // With the writer gone, a read outside the window sees the file.
    EXPECT_EQ(read_at(reader, 200), old_byte);
    EXPECT_EQ(read_at(reader, 20), 0x77);
    EXPECT_EQ(hexquill::stream_close(reader), 0);
  }
}

TEST(FileStreamWindow, OwnWriteIsPatchedIntoTheWindow)
{
  hqtest::scratch_dir dir;
  std::string path = make_file(dir, "a");
  stream_registry registry(opener);
  file_stream s = open_stream(registry, path, true);
  EXPECT_EQ(read_at(s, 0), old_byte);
  write_at(s, 5, 0x42);
  poke(path, 6, 0x77);  // the window is kept: the poke stays unseen
  EXPECT_EQ(read_at(s, 5), 0x42);
  EXPECT_EQ(read_at(s, 6), old_byte);
  EXPECT_EQ(hexquill::stream_close(s), 0);
  EXPECT_EQ(hqtest::read_file(path)[5], 0x42);
}

size_t open_descriptor_count()
{
  size_t count = 0;
  DIR *dir = opendir("/proc/self/fd");
  EXPECT_NE(dir, nullptr);
  while (dir != nullptr && readdir(dir) != nullptr)
    ++count;
  if (dir != nullptr)
    closedir(dir);
  return count;
}

// A stream owns its descriptor: a moved stream carries it along (its window
// does not move: the next read sees the file), and whichever holds it last
// closes it.
TEST(FileStreamOwnership, MovedStreamCarriesItsFileAndTheLastOwnerCloses)
{
  hqtest::scratch_dir dir;
  std::string path = make_file(dir, "a");
  size_t before = open_descriptor_count();
  {
    stream_registry registry(opener);
    file_stream first = open_stream(registry, path, true);
    EXPECT_EQ(read_at(first, 10), old_byte);
    EXPECT_EQ(open_descriptor_count(), before + 1);
    file_stream second = std::move(first);
    EXPECT_FALSE(first.is_open());
    ASSERT_TRUE(second.is_open());
    EXPECT_EQ(hexquill::stream_tell(second), 11);
    poke(path, 12, 0x77);
    EXPECT_EQ(read_at(second, 12), 0x77);
    EXPECT_EQ(open_descriptor_count(), before + 1);
    // Closed by assignment: the stream it replaces is released.
    second = open_stream(registry, path, true);
    EXPECT_EQ(open_descriptor_count(), before + 1);
  }
  EXPECT_EQ(open_descriptor_count(), before);
}

}  // namespace
