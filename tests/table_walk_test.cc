// The walk of the program and section header tables that both planners
// take: which bytes it reads and in what pieces, which entries it hands
// on, where it stops, and what it keeps when a check or a read fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "elf/table_walk.h"
#include "elf_image.h"

namespace {

using namespace hexquill;
using hqtest::bytes;

// Serves the image, notes each read, and fails read number fail_at.
struct logging_source final : property_source {
  const bytes &image;
  int fail_at;
  std::vector<std::pair<uint64_t, size_t>> reads;

  explicit logging_source(const bytes &b, int n = -1) : image(b), fail_at(n) {}
  sys_result read(uint64_t offset, std::span<unsigned char> out) override
  {
    reads.emplace_back(offset, out.size());
    if (static_cast<int>(reads.size()) - 1 == fail_at)
      return unexpected<int>{EIO};
    memcpy(out.data(), image.data() + offset, out.size());
    return {};
  }
};

// count program headers at 0x40, of types 1, 2, 3, ...
hqtest::elf_image segments(bool is64, bool big, uint32_t count)
{
  hqtest::elf_image b(is64, big);
  b.phoff = 0x40;
  b.phnum = count;
  b.phentsize = static_cast<uint32_t>(b.segment_size());
  for (uint32_t i = 0; i < count; ++i)
    b.segment(0x40 + i * b.segment_size(), {.type = i + 1});
  return b;
}

// count section headers at 0x80, section i named i; with extended, e_shnum
// is 0 and section 0 holds the count.
hqtest::elf_image sections(bool is64, bool big, uint32_t count, bool extended = false)
{
  hqtest::elf_image b(is64, big);
  b.shoff = 0x80;
  b.shnum = extended ? 0 : count;
  b.shentsize = static_cast<uint32_t>(b.section_size());
  for (uint32_t i = 0; i < count; ++i)
    b.section(0x80 + i * b.section_size(), {.name = i, .size = i == 0 && extended ? count : 0});
  return b;
}

TEST(TableWalk, SegmentsComeInOrderOneReadEach)
{
  for (bool is64 : {false, true})
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "64-bit " << is64 << ", big " << big);
      hqtest::elf_image b = segments(is64, big, 5);
      elf_file_header h = b.header();
      logging_source source(b.data);
      table_walk walk(source, b.data.size(), h);
      std::vector<uint32_t> types;
      std::vector<uint64_t> places;
      walk_state s = walk.each_segment([&](uint64_t at, const unsigned char *e) {
        types.push_back(decode_segment(h, e).type);
        places.push_back(at);
        return types.size() == 4 ? walk_state::complete : walk_state::go_on;
      });
      // The walk stops where the visit says so, with what it says.
      EXPECT_EQ(s, walk_state::complete);
      EXPECT_EQ(types, (std::vector<uint32_t>{1, 2, 3, 4}));
      uint64_t stride = b.segment_size();
      EXPECT_EQ(places, (std::vector<uint64_t>{0x40, 0x40 + stride, 0x40 + 2 * stride, 0x40 + 3 * stride}));
      ASSERT_EQ(source.reads.size(), 4u);
      for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(source.reads[i], std::make_pair(places[i], static_cast<size_t>(stride)));
    }
}

TEST(TableWalk, ProgramHeadersOutsideTheObjectAreRefusedBeforeAnyRead)
{
  struct table_case {
    const char *name;
    uint64_t size_cut;   // bytes taken off the object's end
    int entry_size_off;  // added to e_phentsize
  };
  const table_case cases[] = {
      {"last entry one byte short", 1, 0},
      {"entry size of the other class", 0, 24},
  };
  for (const table_case &c : cases) {
    SCOPED_TRACE(c.name);
    hqtest::elf_image b = segments(true, false, 3);
    b.phentsize = static_cast<uint32_t>(static_cast<int>(b.phentsize) + c.entry_size_off);
    elf_file_header h = b.header();
    logging_source source(b.data);
    table_walk walk(source, b.data.size() - c.size_cut, h);
    bool visited = false;
    EXPECT_EQ(walk.each_segment([&](uint64_t, const unsigned char *) {
      visited = true;
      return walk_state::go_on;
    }),
              walk_state::fault);
    EXPECT_FALSE(visited);
    EXPECT_TRUE(source.reads.empty());
    EXPECT_EQ(walk.fault().what, table_failure::bad_program_headers);
  }
}

TEST(TableWalk, SectionsFromAnIndexInBatches)
{
  // 150 sections: from index 1 in reads of 64, 64 and 21 entries, or one
  // entry a read.
  hqtest::elf_image b = sections(false, true, 150);
  elf_file_header h = b.header();
  uint64_t stride = b.section_size();
  for (uint64_t batch : {uint64_t{64}, uint64_t{1}, uint64_t{1000}}) {
    SCOPED_TRACE(batch);
    logging_source source(b.data);
    table_walk walk(source, b.data.size(), h);
    section_table table;
    ASSERT_EQ(walk.open_sections(table, false), walk_state::go_on);
    EXPECT_EQ(table.count, 150u);
    EXPECT_TRUE(source.reads.empty());  // section 0 is not needed
    std::vector<uint32_t> names;
    bool places_match = true;
    walk_state s = walk.each_section(table, 1, batch, [&](uint64_t at, const unsigned char *e) {
      uint32_t name = decode_section(h, e).name;
      names.push_back(name);
      places_match = places_match && at == 0x80 + name * stride;
      return walk_state::go_on;
    });
    EXPECT_EQ(s, walk_state::go_on);
    ASSERT_EQ(names.size(), 149u);
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(names[i], i + 1);
    EXPECT_TRUE(places_match);
    uint64_t step = batch < 64 ? batch : 64;
    ASSERT_EQ(source.reads.size(), (149 + step - 1) / step);
    uint64_t first = 1;
    for (const auto &[offset, length] : source.reads) {
      uint64_t n = 150 - first < step ? 150 - first : step;
      EXPECT_EQ(offset, 0x80 + first * stride);
      EXPECT_EQ(length, n * stride);
      first += n;
    }
  }
}

TEST(TableWalk, OpeningTheSectionTable)
{
  struct open_case {
    const char *name;
    hqtest::elf_image image;
    bool read_zero;
    uint64_t size_cut;
    walk_state state;
    uint64_t count;
    size_t reads;  // of section 0
  };
  hqtest::elf_image none = sections(true, false, 4);
  none.shoff = 0;
  hqtest::elf_image empty_extended = sections(true, false, 1, true);
  empty_extended.data[0x80 + 32] = 0;  // section 0's sh_size: no sections
  hqtest::elf_image wrong_entry = sections(true, false, 4);
  wrong_entry.shentsize = 40;
  const open_case cases[] = {
      {"counted in the header", sections(true, false, 4), false, 0, walk_state::go_on, 4, 0},
      {"section 0 asked for", sections(true, false, 4), true, 0, walk_state::go_on, 4, 1},
      {"counted in section 0", sections(true, false, 4, true), false, 0, walk_state::go_on, 4, 1},
      {"count of 0 in section 0", empty_extended, false, 0, walk_state::go_on, 0, 1},
      {"no table", none, true, 0, walk_state::complete, 0, 0},
      {"count past the end", sections(true, false, 4), false, 1, walk_state::fault, 4, 0},
      {"count in section 0 past the end", sections(true, false, 4, true), false, 1, walk_state::fault, 4, 1},
      {"entry size of the other class", wrong_entry, true, 0, walk_state::fault, 0, 0},
  };
  for (const open_case &c : cases) {
    SCOPED_TRACE(c.name);
    elf_file_header h = c.image.header();
    logging_source source(c.image.data);
    table_walk walk(source, c.image.data.size() - c.size_cut, h);
    section_table table;
    EXPECT_EQ(walk.open_sections(table, c.read_zero), c.state);
    EXPECT_EQ(source.reads.size(), c.reads);
    if (c.state == walk_state::fault) {
      EXPECT_EQ(walk.fault().what, table_failure::bad_section_headers);
      continue;
    }
    EXPECT_EQ(table.count, c.count);
    if (c.reads != 0) {
      EXPECT_EQ(source.reads[0], std::make_pair(uint64_t{0x80}, size_t{64}));
    }
  }
}

TEST(TableWalk, AFailedReadIsKeptWithItsErrorNumber)
{
  hqtest::elf_image segs = segments(true, false, 3);
  hqtest::elf_image secs = sections(true, false, 3, true);
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    elf_file_header h = segs.header();
    logging_source source(segs.data, n);
    table_walk walk(source, segs.data.size(), h);
    int visits = 0;
    EXPECT_EQ(walk.each_segment([&](uint64_t, const unsigned char *) {
      ++visits;
      return walk_state::go_on;
    }),
              walk_state::fault);
    EXPECT_EQ(visits, n);  // nothing of the failed read is handed on
    EXPECT_EQ(walk.fault().what, table_failure::unreadable_program_headers);
    EXPECT_EQ(walk.fault().error_number, EIO);
  }
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    elf_file_header h = secs.header();
    logging_source source(secs.data, n);
    table_walk walk(source, secs.data.size(), h);
    section_table table;
    walk_state s = walk.open_sections(table, false);
    if (s == walk_state::go_on)
      s = walk.each_section(table, 1, 64, [](uint64_t, const unsigned char *) { return walk_state::go_on; });
    EXPECT_EQ(s, walk_state::fault);
    EXPECT_EQ(walk.fault().what, table_failure::unreadable_section_headers);
    EXPECT_EQ(walk.fault().error_number, EIO);
  }
}

}  // namespace
