// Offsets, sizes and indexes past 32 bits: files and archive members that
// lie beyond 4 GiB are edited in place, and messages print 64-bit values
// whole. The same results are expected on every host, 32-bit ones too; the
// big files are sparse, so they take a few blocks of disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

using namespace hqtest;

namespace {

std::string text_of(const bytes &data)
{
  return std::string(data.begin(), data.end());
}

// A file of the given size holding pieces at their offsets and holes
// elsewhere.
void write_sparse(const std::string &path, int64_t size, const std::vector<std::pair<int64_t, std::string>> &pieces)
{
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  for (const auto &[offset, data] : pieces)
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), offset), static_cast<ssize_t>(data.size())) << strerror(errno);
  ASSERT_EQ(ftruncate(fd, size), 0) << strerror(errno);
  close(fd);
}

std::string read_at(const std::string &path, int64_t offset, size_t length)
{
  std::string data(length, '\0');
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return "";
  ssize_t n = pread(fd, data.data(), length, offset);
  close(fd);
  data.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return data;
}

int64_t file_size(const std::string &path)
{
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The first offset at or after from that holds data; the file size when
// only a hole follows.
int64_t next_data(const std::string &path, int64_t from)
{
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return -1;
  off_t at = lseek(fd, from, SEEK_DATA);
  int64_t result = at < 0 && errno == ENXIO ? file_size(path) : static_cast<int64_t>(at);
  close(fd);
  return result;
}

constexpr int64_t five_gb = 5000000000;
constexpr int64_t four_gib = int64_t{1} << 32;
constexpr unsigned char freebsd = 9;

// Two members, both x86-64 objects: the first is 5 GB long (the object,
// then a hole), so the second header and object lie past 4 GiB.
TEST(sparse_archive, member_past_4_gib_is_edited_in_place)
{
  scratch_dir dir;
  std::string object = text_of(read_file(sample_object("x86_64-linux-gnu")));
  ASSERT_GT(object.size(), 64u);
  const int64_t big_size = five_gb + 1;  // odd: the pad byte counts too
  const int64_t second_header = 8 + 60 + big_size + 1;
  const int64_t second_object = second_header + 60;
  const int64_t end = second_object + static_cast<int64_t>(object.size());
  ASSERT_GT(second_object, four_gib);
  std::string archive = dir / "big.a";
  write_sparse(archive, end,
               {{0, "!<arch>\n" + ar_header("big.o/", std::to_string(big_size)) + object},
                {second_header, ar_header("x.o/", std::to_string(object.size())) + object}});
  const std::string head_before = read_at(archive, 0, 68 + object.size());
  const std::string tail_before = read_at(archive, second_header, 60 + object.size());
  ASSERT_EQ(tail_before.size(), 60 + object.size());

  run_result r = run_tool({"--output-osabi", "FreeBSD", archive});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");

  // Byte 7 of each object's header changes and nothing else: not in the
  // headers and objects, and no data was written into the hole.
  EXPECT_EQ(file_size(archive), end);
  std::string head_after = read_at(archive, 0, head_before.size());
  std::string tail_after = read_at(archive, second_header, tail_before.size());
  bytes head_a(head_after.begin(), head_after.end()), head_b(head_before.begin(), head_before.end());
  bytes tail_a(tail_after.begin(), tail_after.end()), tail_b(tail_before.begin(), tail_before.end());
  EXPECT_EQ(differing_offsets(head_b, head_a), std::vector<size_t>{68 + 7});
  EXPECT_EQ(differing_offsets(tail_b, tail_a), std::vector<size_t>{60 + 7});
  ASSERT_EQ(tail_after.size(), tail_before.size());
  EXPECT_EQ(static_cast<unsigned char>(head_after[68 + 7]), freebsd);
  EXPECT_EQ(static_cast<unsigned char>(tail_after[60 + 7]), freebsd);
  EXPECT_GE(next_data(archive, 68 + static_cast<int64_t>(object.size()) + 4096),
            second_header / 4096 * 4096);

  // What an independent reader makes of the member past 4 GiB.
  std::string member = dir / "x.o";
  write_text(member, tail_after.substr(60));
  EXPECT_NE(readelf("--file-header", member).find("UNIX - FreeBSD"), std::string::npos);
}

// A plain object whose file is 5 GB long (trailing hole) opens and is
// edited like any other.
TEST(sparse_file, object_in_a_file_past_4_gib_is_edited)
{
  scratch_dir dir;
  std::string object = text_of(read_file(sample_object("i386-linux-gnu")));
  std::string path = dir / "big.o";
  write_sparse(path, five_gb, {{0, object}});

  run_result r = run_tool({"--output-osabi", "FreeBSD", "--output-abiversion", "3", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file_size(path), five_gb);
  std::string after = read_at(path, 0, object.size());
  bytes a(after.begin(), after.end()), b(object.begin(), object.end());
  EXPECT_EQ(differing_offsets(b, a), (std::vector<size_t>{7, 8}));
  ASSERT_EQ(after.size(), object.size());
  EXPECT_EQ(static_cast<unsigned char>(after[7]), freebsd);
  EXPECT_EQ(static_cast<unsigned char>(after[8]), 3);
  EXPECT_GE(next_data(path, static_cast<int64_t>(object.size()) + 4096), five_gb);
}

// Damaged archives whose messages carry a value that needs more than 32
// bits; each prints in full, as a 64-bit value, and the archive is left as
// it was.
TEST(wide_messages, values_past_32_bits_print_whole)
{
  std::string object = text_of(read_file(sample_object("x86_64-linux-gnu")));
  std::string object_size = std::to_string(object.size());
  struct {
    const char *what;
    std::string body;  // after "!<arch>\n"
    int status;
    std::string err;
  } cases[] = {
      {"long-name table size -5", ar_header("//", "-5") + "abcd.o/\n", 1,
       tool_error("t.a: long name table is too big, (size = 0xfffffffffffffffb)\n")},
      {"long-name table size 2^32 + 1", ar_header("//", "4294967297") + "abcd.o/\n", 1,
       tool_error("t.a: long name table is too big, (size = 0x100000001)\n")},
      {"long-name index 2^32 + 1", ar_header("//", "8") + "abcd.o/\n" + ar_header("/4294967297", object_size) + object,
       1, tool_error("Found long name index (4294967297) beyond end of long name table\n") +
              tool_error("t.a: bad archive file name\n")},
      {"long-name index -5", ar_header("//", "8") + "abcd.o/\n" + ar_header("/-5", object_size) + object, 1,
       tool_error("Found long name index (-5) beyond end of long name table\n") +
           tool_error("t.a: bad archive file name\n")},
      {"member size -5", ar_header("x.o/", "-5") + object, 1, tool_error("t.a: invalid archive header size: -5\n")},
      {"symbol index size -5", ar_header("/", "-5") + object, 1,
       tool_error("t.a: invalid archive header size: -5\n")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    write_text(dir / "t.a", "!<arch>\n" + c.body);
    bytes before = read_file(dir / "t.a");
    run_result r = run_tool({"--output-osabi", "FreeBSD", "t.a"}, {{}, false, dir.path()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir / "t.a"), before);
  }
}

}  // namespace
