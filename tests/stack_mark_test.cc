// The stack-mark planner over object images alone: program headers and
// section tables of both classes and byte orders, several marks, and
// damaged tables, with no file and no stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "elf/stack_mark.h"
#include "elf_image.h"

namespace {

using namespace hexquill;
using bytes = std::vector<unsigned char>;

constexpr uint32_t gnu_stack = 0x6474e551;
constexpr uint64_t table_at = 0x40;

elf_file_header header_of(bool is64, bool big, uint16_t type)
{
  elf_file_header h{};
  h.e_ident[EI_CLASS] = is64 ? ELFCLASS64 : ELFCLASS32;
  h.order = big ? byte_order::big : byte_order::little;
  h.e_type = type;
  return h;
}

struct segment {
  uint32_t type;
  uint32_t flags;
};

// An executable image: its program headers at at (0x40 unless given),
// nothing else.
bytes segments_image(elf_file_header &h, const std::vector<segment> &segments, uint64_t at = table_at)
{
  hqtest::elf_image b(h.is_64bit(), h.order == byte_order::big);
  uint64_t stride = b.segment_size();
  h.e_phoff = at;
  h.e_phnum = static_cast<uint32_t>(segments.size());
  h.e_phentsize = static_cast<uint32_t>(stride);
  b.data.resize(at + stride * segments.size() + 16);
  for (size_t i = 0; i < segments.size(); ++i)
    b.segment(at + i * stride, {.type = segments[i].type, .flags = segments[i].flags});
  return b.data;
}

struct section {
  std::string name;
  uint64_t flags;
};

// A relocatable image: section 0, the given sections, then the names table
// as the last section; the names at 0x40, the section table after them,
// or, with table_first, the table at that offset and the names after it.
struct sections_image {
  std::vector<section> sections;
  bool extended = false;  // counts in section 0, e_shstrndx 0xffff
  uint64_t table_first = 0;

  uint64_t table = 0;  // where the table landed
  uint64_t stride = 0;

  bytes build(elf_file_header &h)
  {
    hqtest::elf_image b(h.is_64bit(), h.order == byte_order::big);
    stride = b.section_size();
    std::string names(1, '\0');
    std::vector<uint64_t> name_at;
    for (const section &s : sections) {
      name_at.push_back(names.size());
      names += s.name;
      names += '\0';
    }
    name_at.push_back(names.size());
    names += ".shstrtab";
    names += '\0';
    uint64_t count = sections.size() + 2;
    uint64_t names_at = table_first != 0 ? table_first + count * stride : table_at;
    table = table_first != 0 ? table_first : (table_at + names.size() + 7) & ~uint64_t{7};
    b.data.resize(std::max(table + count * stride, names_at + names.size()));
    b.place(names_at, bytes(names.begin(), names.end()));
    // Section 0 holds the counts when they are extended.
    if (extended)
      b.section(table, {.size = count, .link = static_cast<uint32_t>(count - 1)});
    for (size_t i = 0; i + 1 < count; ++i) {
      bool is_names = i + 1 == count - 1;
      b.section(table + (i + 1) * stride,
                {.name = static_cast<uint32_t>(name_at[i]),
                 .type = is_names ? 3u : 1u,
                 .flags = i < sections.size() ? sections[i].flags : 0,
                 .offset = is_names ? names_at : 0,
                 .size = is_names ? names.size() : 0});
    }
    h.e_shoff = table;
    h.e_shentsize = static_cast<uint32_t>(stride);
    h.e_shnum = extended ? 0 : static_cast<uint32_t>(count);
    h.e_shstrndx = extended ? 0xffff : static_cast<uint32_t>(count - 1);
    return b.data;
  }

  // The offset of section i's (1-based) sh_flags word.
  uint64_t flags_at(size_t i) const { return table + i * stride + 8; }
};

// The bytes the plan writes, applied to a copy of the image.
bytes applied(const bytes &image, const stack_plan &plan)
{
  bytes out = image;
  for (size_t i = 0; i < plan.count; ++i) {
    EXPECT_EQ(out.at(plan.bytes[i].offset), plan.bytes[i].before);
    out.at(plan.bytes[i].offset) = plan.bytes[i].after;
  }
  return out;
}

std::vector<size_t> changed(const bytes &a, const bytes &b)
{
  std::vector<size_t> at;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      at.push_back(i);
  return at;
}

struct segment_case {
  const char *what;
  bool is64;
  bool big;
  std::vector<segment> segments;
  bool executable;     // the request
  bool present;
  bool was_executable;
  int changed_entry;   // the program header whose flag byte changes; -1 none
};

TEST(StackMarkPlan, ProgramHeaders)
{
  const segment_case cases[] = {
      {"64-bit little-endian, cleared", true, false, {{1, 5}, {gnu_stack, 7}}, false, true, true, 1},
      {"32-bit big-endian, cleared", false, true, {{gnu_stack, 7}, {1, 5}}, false, true, true, 0},
      {"64-bit big-endian, set", true, true, {{gnu_stack, 6}}, true, true, false, 0},
      {"32-bit little-endian, set", false, false, {{6, 4}, {gnu_stack, 6}}, true, true, false, 1},
      {"already clear", true, false, {{gnu_stack, 6}}, false, true, false, -1},
      {"already set", false, true, {{gnu_stack, 7}}, true, true, true, -1},
      // The loader takes the last one it meets.
      {"last of two decides", true, false, {{gnu_stack, 6}, {gnu_stack, 7}}, false, true, true, 1},
      {"last of two already clear", false, false, {{gnu_stack, 7}, {gnu_stack, 6}}, false, true, false, -1},
      {"absent: executable", true, false, {{1, 5}}, false, false, true, -1},
      {"no program headers", true, false, {}, true, false, true, -1},
  };
  for (const segment_case &c : cases) {
    SCOPED_TRACE(c.what);
    for (unsigned type : {ET_EXEC, ET_DYN}) {
      elf_file_header h = header_of(c.is64, c.big, static_cast<uint16_t>(type));
      bytes image = segments_image(h, c.segments);
      image_source source(image.data());
      auto plan = plan_stack_mark(source, image.size(), h, c.executable);
      ASSERT_TRUE(plan.has_value());
      EXPECT_TRUE(plan->reached);
      EXPECT_EQ(plan->present, c.present);
      EXPECT_EQ(plan->executable, c.was_executable);
      std::vector<size_t> want;
      if (c.changed_entry >= 0)
        want.push_back(table_at + c.changed_entry * (c.is64 ? 56 : 32) + (c.is64 ? 4 : 24) + (c.big ? 3 : 0));
      bytes after = applied(image, *plan);
      EXPECT_EQ(changed(image, after), want);
      for (size_t at : want)
        EXPECT_EQ(after[at] ^ image[at], 1);
    }
  }
}

struct section_case {
  const char *what;
  std::vector<section> sections;
  bool executable;
  bool present;
  bool was_executable;
  std::vector<size_t> changed_sections;  // 1-based
};

TEST(StackMarkPlan, Sections)
{
  const section_case cases[] = {
      {"cleared", {{".text", 6}, {".note.GNU-stack", 4}}, false, true, true, {2}},
      {"set", {{".note.GNU-stack", 0}, {".text", 6}}, true, true, false, {1}},
      {"already clear", {{".note.GNU-stack", 0}}, false, true, false, {}},
      {"already set", {{".note.GNU-stack", 4}}, true, true, true, {}},
      {"absent: executable", {{".text", 6}, {".note.GNU-stack.x", 4}, {".note.GNU", 4}}, false, false, true, {}},
      // One linker reads the first, another any: all are cleared, the first set.
      {"two, second marked", {{".note.GNU-stack", 0}, {".note.GNU-stack", 4}}, false, true, true, {2}},
      {"two, both marked", {{".note.GNU-stack", 4}, {".note.GNU-stack", 4}}, false, true, true, {1, 2}},
      {"two, none marked, set", {{".note.GNU-stack", 0}, {".note.GNU-stack", 0}}, true, true, false, {1}},
      {"other flags kept", {{".note.GNU-stack", 0x7f}}, false, true, true, {1}},
      // Names are read through a window of the names table: one name lies
      // across its end, another after it, a third before.
      {"names across a window", {{std::string(4085, 'a'), 0}, {".note.GNU-stack", 4}, {std::string(5000, 'b'), 0},
       {".text", 6}}, false, true, true, {2}},
  };
  for (const section_case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int variant = 0; variant < 8; ++variant) {
      bool is64 = variant & 1, big = variant & 2;
      SCOPED_TRACE(variant);
      sections_image s{c.sections, (variant & 4) != 0};
      elf_file_header h = header_of(is64, big, ET_REL);
      bytes image = s.build(h);
      image_source source(image.data());
      auto plan = plan_stack_mark(source, image.size(), h, c.executable);
      ASSERT_TRUE(plan.has_value());
      EXPECT_TRUE(plan->reached);
      EXPECT_EQ(plan->present, c.present);
      EXPECT_EQ(plan->executable, c.was_executable);
      std::vector<size_t> want;
      for (size_t i : c.changed_sections)
        want.push_back(s.flags_at(i) + (big ? (is64 ? 7 : 3) : 0));
      bytes after = applied(image, *plan);
      EXPECT_EQ(changed(image, after), want);
      for (size_t at : want)
        EXPECT_EQ(after[at] ^ image[at], 4);
    }
  }
}

TEST(StackMarkPlan, OtherTypesAreNotReached)
{
  for (unsigned type : {ET_NONE, ET_CORE, 0xfe00u}) {
    elf_file_header h = header_of(true, false, static_cast<uint16_t>(type));
    bytes image = segments_image(h, {{gnu_stack, 7}});
    image_source source(image.data());
    auto plan = plan_stack_mark(source, image.size(), h, false);
    ASSERT_TRUE(plan.has_value());
    EXPECT_FALSE(plan->reached);
    EXPECT_EQ(plan->count, 0u);
  }
}

TEST(StackMarkPlan, DamagedTables)
{
  struct damage {
    const char *what;
    table_failure fault;
    void (*apply)(bytes &, elf_file_header &, const sections_image &);
  };
  const damage cases[] = {
      {"names index out of range", table_failure::bad_name_table_index,
       [](bytes &, elf_file_header &h, const sections_image &) { h.e_shstrndx = h.e_shnum; }},
      {"name offset past the names", table_failure::bad_name_offset,
       [](bytes &b, elf_file_header &h, const sections_image &s) {
         hqtest::put_word(b, s.table + 2 * s.stride, 0x1000, 4, h.order == byte_order::big);
       }},
      {"name without its zero", table_failure::unterminated_name,
       [](bytes &b, elf_file_header &h, const sections_image &s) {
         // The names table ends inside ".note.GNU-stack".
         uint64_t names = s.table + 3 * s.stride;
         hqtest::put_word(b, names + (h.is_64bit() ? 32 : 20), 1 + 6 + 10, h.is_64bit() ? 8 : 4,
                          h.order == byte_order::big);
       }},
      {"names table beyond the object", table_failure::bad_name_table,
       [](bytes &b, elf_file_header &h, const sections_image &s) {
         uint64_t names = s.table + 3 * s.stride;
         hqtest::put_word(b, names + (h.is_64bit() ? 24 : 16), b.size() - 4, h.is_64bit() ? 8 : 4,
                          h.order == byte_order::big);
       }},
      {"section table beyond the object", table_failure::bad_section_headers,
       [](bytes &b, elf_file_header &, const sections_image &) { b.resize(b.size() - 1); }},
      {"section count beyond the object", table_failure::bad_section_headers,
       [](bytes &, elf_file_header &h, const sections_image &) { h.e_shnum += 1; }},
      {"section record size", table_failure::bad_section_headers,
       [](bytes &, elf_file_header &h, const sections_image &) { h.e_shentsize += 8; }},
      {"section table offset wraps", table_failure::bad_section_headers,
       [](bytes &, elf_file_header &h, const sections_image &) { h.e_shoff = UINT64_MAX - 8; }},
  };
  for (const damage &d : cases) {
    SCOPED_TRACE(d.what);
    for (int variant = 0; variant < 4; ++variant) {
      bool is64 = variant & 1, big = variant & 2;
      sections_image s{{{".text", 6}, {".note.GNU-stack", 4}}};
      elf_file_header h = header_of(is64, big, ET_REL);
      bytes image = s.build(h);
      d.apply(image, h, s);
      for (bool executable : {false, true}) {
        image_source source(image.data());
        auto plan = plan_stack_mark(source, image.size(), h, executable);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().what, d.fault);
      }
    }
  }
}

TEST(StackMarkPlan, DamagedProgramHeaders)
{
  for (bool is64 : {false, true}) {
    elf_file_header h = header_of(is64, false, ET_DYN);
    bytes image = segments_image(h, {{1, 5}, {gnu_stack, 7}});
    elf_file_header wrong_size = h;
    wrong_size.e_phentsize = is64 ? 32 : 56;
    elf_file_header too_many = h;
    too_many.e_phnum = 1000;
    elf_file_header wraps = h;
    wraps.e_phoff = UINT64_MAX - 16;
    for (const elf_file_header &bad : {wrong_size, too_many, wraps}) {
      image_source source(image.data());
      auto plan = plan_stack_mark(source, image.size(), bad, false);
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(plan.error().what, table_failure::bad_program_headers);
    }
  }
}

// The flag word must not be written into the ELF header or the other
// header table: a table over the ELF header, or a flag word inside the
// other table, is a damaged table. The cases one byte away are sound.
// A sound image plans one flag to clear, or none to set; an unsound one
// fails as a damaged table.
void expect_overlap_verdict(const bytes &image, const elf_file_header &h, bool sound, table_failure failure)
{
  image_source source(image.data());
  for (bool executable : {false, true}) {
    auto plan = plan_stack_mark(source, image.size(), h, executable);
    if (sound) {
      ASSERT_TRUE(plan.has_value());
      EXPECT_TRUE(plan->present);
      EXPECT_EQ(plan->count, executable ? 0u : 1u);
    } else {
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(plan.error().what, failure);
    }
  }
}

TEST(StackMarkPlan, FlagWordOverTheHeaders)
{
  struct overlap_case {
    const char *what;
    bool is64;
    // Moves the tables of an executable whose GNU_STACK entry (index 1 of
    // two) is at 0x40 + stride, or sets nothing.
    uint64_t phoff;        // 0: at 0x40
    int64_t shoff_to_flag; // e_shoff relative to the flag word; INT64_MIN: none
    uint32_t shnum;
    bool sound;
  };
  constexpr int64_t none = INT64_MIN;
  const overlap_case cases[] = {
      {"table at 12, 64-bit", true, 12, none, 0, false},
      {"table at 12, 32-bit", false, 12, none, 0, false},
      {"table one byte into the header, 64-bit", true, 63, none, 0, false},
      {"table one byte into the header, 32-bit", false, 51, none, 0, false},
      {"table right after the header, 64-bit", true, 64, none, 0, true},
      {"table right after the header, 32-bit", false, 52, none, 0, true},
      {"section table on the flag word", true, 0, 0, 1, false},
      {"section table's last byte on the flag word", false, 0, -40 + 1, 1, false},
      {"section table ends before the flag word", false, 0, -40, 1, true},
      {"section table starts after the flag word", true, 0, 4, 3, true},
      {"e_shnum 0: the first entry counts", true, 0, -63, 0, false},
  };
  for (const overlap_case &c : cases) {
    SCOPED_TRACE(c.what);
    for (bool big : {false, true}) {
      elf_file_header h = header_of(c.is64, big, ET_DYN);
      uint64_t at = c.phoff != 0 ? c.phoff : table_at;
      bytes image = segments_image(h, {{1, 5}, {gnu_stack, 7}}, at);
      uint64_t stride = c.is64 ? 56 : 32;
      uint64_t flag = at + stride + (c.is64 ? 4 : 24);
      if (c.shoff_to_flag != none) {
        h.e_shoff = static_cast<uint64_t>(static_cast<int64_t>(flag) + c.shoff_to_flag);
        h.e_shnum = c.shnum;
        h.e_shentsize = c.is64 ? 64 : 40;
      }
      expect_overlap_verdict(image, h, c.sound, table_failure::bad_program_headers);
    }
  }
}

TEST(StackMarkPlan, SectionFlagWordOverTheHeaders)
{
  struct overlap_case {
    const char *what;
    uint64_t table_first;   // where the section table starts; 0: after the names
    // Where one program header ends, from the start of the stack section's
    // sh_flags; INT64_MIN: no program headers.
    int64_t phdr_end_to_flag;
    bool sound;
  };
  constexpr int64_t none = INT64_MIN;
  const overlap_case cases[] = {
      {"section table at 8", 8, none, false},
      {"section table one byte into the header", 63, none, false},  // 51 in the 32-bit header
      {"section table right after the header", 64, none, true},     // 52 in the 32-bit header
      {"program header over the flag word", 0, 20, false},
      {"program header ends before the flag word", 0, 0, true},
      {"program header's last byte on the flag word", 0, 1, false},
  };
  for (const overlap_case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int variant = 0; variant < 4; ++variant) {
      bool is64 = variant & 1, big = variant & 2;
      SCOPED_TRACE(variant);
      uint64_t first = c.table_first;
      if (!is64 && (first == 63 || first == 64))
        first -= 12;
      sections_image s{{{".text", 6}, {".note.GNU-stack", 4}}, false, first};
      elf_file_header h = header_of(is64, big, ET_REL);
      bytes image = s.build(h);
      if (c.phdr_end_to_flag != none) {
        uint64_t entry = is64 ? 56 : 32;
        h.e_phoff = static_cast<uint64_t>(static_cast<int64_t>(s.flags_at(2)) + c.phdr_end_to_flag) - entry;
        h.e_phnum = 1;
        h.e_phentsize = static_cast<uint32_t>(entry);
      }
      expect_overlap_verdict(image, h, c.sound, table_failure::bad_section_headers);
    }
  }
}

TEST(StackMarkPlan, MoreMarkedSectionsThanOneEditChanges)
{
  std::vector<section> many(max_stack_marks + 1, {".note.GNU-stack", 4});
  sections_image s{many};
  elf_file_header h = header_of(true, false, ET_REL);
  bytes image = s.build(h);
  image_source source(image.data());
  auto cleared = plan_stack_mark(source, image.size(), h, false);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().what, table_failure::too_many_marks);
  // Setting needs no write: it is already executable.
  auto set = plan_stack_mark(source, image.size(), h, true);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->count, 0u);
}

// Without a mark the machine's default holds: an executable stack unless
// its linker and loader both default to none. A found mark is read as is.
TEST(StackMarkPlan, AbsentMarkPerMachine)
{
  const std::pair<uint16_t, bool> machines[] = {
      {3, true}, {21, false}, {22, true}, {40, true}, {62, true}, {183, false}, {243, false},
      {0, true}, {50, true},  // none, IA-64: not listed
  };
  for (auto [machine, executable] : machines) {
    SCOPED_TRACE(machine);
    EXPECT_EQ(absent_stack_mark_executable(machine), executable);
    elf_file_header h = header_of(true, false, ET_DYN);
    h.e_machine = machine;
    bytes image = segments_image(h, {{1, 5}});
    image_source source(image.data());
    auto plan = plan_stack_mark(source, image.size(), h, !executable);
    ASSERT_TRUE(plan.has_value());
    EXPECT_FALSE(plan->present);
    EXPECT_EQ(plan->executable, executable);
    EXPECT_EQ(plan->count, 0u);

    sections_image s{{{".text", 6}}};
    elf_file_header r = header_of(false, true, ET_REL);
    r.e_machine = machine;
    bytes object = s.build(r);
    image_source object_source(object.data());
    auto object_plan = plan_stack_mark(object_source, object.size(), r, !executable);
    ASSERT_TRUE(object_plan.has_value());
    EXPECT_FALSE(object_plan->present);
    EXPECT_EQ(object_plan->executable, executable);

    // A found mark says what it says, whatever the machine.
    bytes marked = segments_image(h, {{gnu_stack, 6}});
    image_source marked_source(marked.data());
    auto found = plan_stack_mark(marked_source, marked.size(), h, true);
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->executable);
    EXPECT_EQ(found->count, 1u);
  }
}

TEST(StackMarkPlan, NoNamesTableMeansNoMark)
{
  sections_image s{{{".note.GNU-stack", 4}}};
  elf_file_header h = header_of(true, false, ET_REL);
  bytes image = s.build(h);
  h.e_shstrndx = 0;
  image_source source(image.data());
  auto plan = plan_stack_mark(source, image.size(), h, false);
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(plan->present);
  EXPECT_TRUE(plan->executable);
}

}  // namespace
