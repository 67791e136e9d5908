// The read-ahead window of file_stream when another stream writes: dropped
// whenever the written file may be the window's, kept when both files are
// known to differ (a thin archive's headers while a nested archive is edited).
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
    fillers.push_back(hexquill::file_stream::open(registry, path.c_str()).value());
  file_stream s = hexquill::file_stream::open(registry, path.c_str()).value();
  EXPECT_TRUE(s.is_open()) << path;
  if (s.is_open() && known) {
    auto size = s.size();
    EXPECT_TRUE(size.has_value());
    EXPECT_EQ(size.value_or(0), 300);
  }
  return s;
}

unsigned char read_at(file_stream &s, int64_t offset)
{
  unsigned char c = 0;
  EXPECT_TRUE(s.seek(offset).ok());
  EXPECT_EQ(s.read({&c, 1}).value_or(0), 1u);
  return c;
}

void write_at(file_stream &s, int64_t offset, unsigned char value)
{
  EXPECT_TRUE(s.seek(offset).ok());
  EXPECT_TRUE(s.write({&value, 1}).ok());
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
    EXPECT_TRUE(writer.close().ok());
    EXPECT_TRUE(reader.close().ok());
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
        EXPECT_TRUE(gone.close().ok());
      }
    }

    file_stream reader = open_stream(registry, path, c.reader_known);
    file_stream writer = open_stream(registry, other, c.writer_known);
    EXPECT_EQ(read_at(reader, 10), old_byte);
    poke(path, 20, 0x77);
    write_at(writer, 20, 0x55);
    EXPECT_EQ(read_at(reader, 20), c.window_kept ? old_byte : 0x77);
    EXPECT_TRUE(writer.close().ok());
    EXPECT_EQ(hqtest::read_file(other)[20], 0x55);

    // With the writer gone, a read outside the window sees the file.
    EXPECT_EQ(read_at(reader, 200), old_byte);
    EXPECT_EQ(read_at(reader, 20), 0x77);
    EXPECT_TRUE(reader.close().ok());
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
  EXPECT_TRUE(s.close().ok());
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
    EXPECT_EQ(second.tell(), 11);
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

// A stream that holds no file (never opened, moved from, closed) refuses
// every access with EBADF instead of reaching through a missing registry or
// serving a stale window; its file is left as it was.
TEST(FileStreamMisuse, StreamWithoutAFileRefusesWithEbadf)
{
  hqtest::scratch_dir dir;
  std::string path = make_file(dir, "a");
  stream_registry registry(opener);
  file_stream never_opened;
  file_stream moved_from = open_stream(registry, path, true);
  file_stream keeper = std::move(moved_from);
  file_stream closed = open_stream(registry, path, true);
  EXPECT_EQ(read_at(closed, 0), old_byte);  // fills the window that close must drop
  EXPECT_TRUE(closed.close().ok());

  struct named {
    const char *what;
    file_stream *stream;
  };
  for (named c : {named{"never opened", &never_opened}, named{"moved from", &moved_from},
                  named{"closed", &closed}}) {
    SCOPED_TRACE(c.what);
    file_stream &s = *c.stream;
    EXPECT_FALSE(s.is_open());
    unsigned char byte = 0x42;
    EXPECT_TRUE(s.seek(0).ok());
    auto got = s.read({&byte, 1});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), EBADF);
    EXPECT_EQ(s.write({&byte, 1}).error(), EBADF);
    auto at = s.read_at(0, {&byte, 1});
    ASSERT_FALSE(at.has_value());
    EXPECT_EQ(at.error(), EBADF);
    auto size = s.size();
    ASSERT_FALSE(size.has_value());
    EXPECT_EQ(size.error(), EBADF);
    EXPECT_EQ(s.close().error(), EBADF);
  }
  EXPECT_EQ(hqtest::read_file(path), hqtest::bytes(300, old_byte));
  EXPECT_EQ(read_at(keeper, 0), old_byte);
}

// Opening refuses what is not a regular file, and says so apart from a
// system error; a path the archive names is refused before it is opened.
TEST(FileStreamOpen, RefusalsSayWhy)
{
  hqtest::scratch_dir dir;
  stream_registry registry(opener);
  auto missing = file_stream::open(registry, (dir / "missing").c_str());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().refusal, hexquill::open_refusal::system_error);
  EXPECT_EQ(missing.error().error, ENOENT);
  // Opening a FIFO for reading and writing does not wait for a peer.
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (auto open : {&file_stream::open, &file_stream::open_named}) {
    auto refused = open(registry, fifo.c_str());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().refusal, hexquill::open_refusal::not_regular);
    EXPECT_EQ(refused.error().error, EINVAL);
  }
}

namespace {

// The first block: read by the first read at the start when the registry
// asks for it, it serves what it holds, and no more once a write may have
// changed its file; without the registry's asking it is never read.
TEST(FileStreamBlock, TheFirstBlockServesWhatItHoldsUntilAWriteMayChangeIt)
{
  enum class writer { none, self, same_file, other_file };
  struct block_case {
    const char *what;
    bool blocks;
    writer write;
    bool served_after;
  };
  const block_case cases[] = {
      {"no write", true, writer::none, true},
      {"this stream writes", true, writer::self, false},
      {"another stream writes the same file", true, writer::same_file, false},
      {"another stream writes another known file", true, writer::other_file, true},
      {"the registry reads no blocks", false, writer::none, false},
  };
  for (const block_case &c : cases) {
    SCOPED_TRACE(c.what);
    hqtest::scratch_dir dir;
    hqtest::bytes data(300);  // within the block, as a small object is
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<unsigned char>(i * 7);
    std::string path = dir / "a";
    hqtest::write_file(path, data);
    std::string elsewhere = make_file(dir, "b");
    stream_registry registry(opener);
    if (c.blocks)
      registry.read_first_blocks();
    file_stream reader = open_stream(registry, path, true);
    file_stream same = open_stream(registry, path, true);
    file_stream other = open_stream(registry, elsewhere, true);
    unsigned char magic[8];
    ASSERT_EQ(reader.read(magic).value_or(0), sizeof magic);
    EXPECT_EQ(hqtest::bytes(magic, magic + 8), hqtest::bytes(data.begin(), data.begin() + 8));
    unsigned char got[16] = {};
    unsigned char tail[24] = {};
    EXPECT_EQ(reader.read_from_block(300 - sizeof tail, tail), c.blocks);
    if (c.blocks) {
      EXPECT_EQ(hqtest::bytes(tail, tail + sizeof tail), hqtest::bytes(data.end() - sizeof tail, data.end()));
    }
    EXPECT_FALSE(reader.read_from_block(290, got));  // past the end of the file
    switch (c.write) {
    case writer::none:
      break;
    case writer::self:
      write_at(reader, 110, 0x99);
      break;
    case writer::same_file:
      write_at(same, 110, 0x99);
      break;
    case writer::other_file:
      write_at(other, 110, 0x99);
      break;
    }
    hqtest::bytes now = hqtest::read_file(path);
    EXPECT_EQ(reader.read_from_block(100, got), c.served_after);
    if (c.served_after) {
      EXPECT_EQ(hqtest::bytes(got, got + sizeof got), hqtest::bytes(now.begin() + 100, now.begin() + 116));
    } else {
      EXPECT_EQ(hqtest::bytes(got, got + sizeof got), hqtest::bytes(sizeof got, 0));  // untouched
    }
  }
}

}  // namespace
