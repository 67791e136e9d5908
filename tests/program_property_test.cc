// The property planner over object images alone: section tables and
// program headers, whole and damaged, with no file and no stream.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "elf/program_property.h"
#include "elf_image.h"

namespace {

using namespace hexquill;
using bytes = std::vector<unsigned char>;

// The note lies below the table with a gap between them, and 0x100 is clear of the ELF header,
// which takes at most 64 bytes. A case can therefore break one bound without touching another
// structure.
constexpr size_t note_at = 0x100;
constexpr size_t table_at = 0x200;

// A relocatable (or, with segments, executable) object image: one note
// container at 0x100, its table at 0x200, and the header the planner is
// given, described as the image's header would decode.
struct image {
  bool is64 = true;
  bool big = false;
  uint16_t machine = EM_X86_64;
  uint16_t type = 1;
  bool segments = false;  // a PT_NOTE segment instead of a section
  uint64_t align = 8;
  bytes note;             // the container's bytes
  // UINT64_MAX stands for the note's real size, so a case that needs a wrapping size uses a value
  // somewhat below it.
  uint64_t container_size = UINT64_MAX;  // default: note.size()
  uint32_t entry_size = 0;               // default: the class's
  uint32_t count = 2;                    // sections (null + note) or 1 segment
  // With count 0, ELF extended numbering takes the number of sections from the size field of
  // section 0.
  uint64_t section0_size = 0;            // extended count
  // What the header claims; the entries are written at table_at regardless.
  uint64_t table = table_at;
  size_t cut = 0;                        // bytes taken off the end
  uint64_t at = note_at;                 // where the container starts

  // Writes the note, then the table entries, and decodes the header into h before the end is cut,
  // so h still describes the whole table. The overrides change what the table or header claims and
  // not the note's bytes, which lets a case break one value at a time.
  bytes build(elf_file_header &h) const
  {
    hqtest::elf_image b(is64, big);
    b.data.resize(table_at);
    b.place(at, note);
    uint64_t size = container_size == UINT64_MAX ? note.size() : container_size;
    b.type = type;
    b.machine = machine;
    if (segments) {
      b.phoff = table;
      b.phnum = count;
      b.phentsize = entry_size != 0 ? entry_size : static_cast<uint32_t>(b.segment_size());
      // Type 4 is PT_NOTE; the section branch uses type 7, SHT_NOTE. Program headers have no null
      // entry, so a whole segment image needs count 1, while sections start with a null entry and
      // need 2.
      b.segment(table_at, {.type = 4, .offset = at, .file_size = size, .align = align});
    } else {
      b.shoff = table;
      b.shnum = count;
      b.shentsize = entry_size != 0 ? entry_size : static_cast<uint32_t>(b.section_size());
      b.section(table_at, {.size = section0_size});
      b.section(table_at + b.section_size(), {.type = 7, .offset = at, .size = size, .align = align});
    }
    h = b.header();
    b.data.resize(b.data.size() - cut);
    return b.data;
  }
};

// A program-property note; each property is (type, data size, value) with
// its data padded to unit.
using prop = hqtest::note_property;

// A lone property has its data 24 bytes into the note: 12 for the header words, 4 for the name, 8
// for the property's type and size. The damaged cases pass a descsz of their own to contradict the
// real descriptor length.
bytes property_note(const std::vector<prop> &props, unsigned unit, bool big = false, uint32_t descsz = 0)
{
  return hqtest::notes(big).property_note(props, unit, "GNU", descsz).data;
}

// A note of another kind (a build id) ahead of the property note.
bytes build_id_note(unsigned unit)
{
  // 12 header bytes, 4 for the name with its terminator and 8 of descriptor make 24, already a
  // multiple of 8, so in 8-byte units the next note starts right there.
  return hqtest::notes().u32(4).u32(8).u32(3).raw("GNU", 4).raw({1, 2, 3, 4, 5, 6, 7, 8}).pad(unit).data;
}

bytes operator+(bytes a, const bytes &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The other kinds keep zero masks, which ask for nothing. The planned value is the old one with
// set added and clear removed: 7 with set 8 and clear 4 gives 11.
property_request mark(property_kind kind, uint32_t set, uint32_t clear = 0)
{
  property_request r{};
  r[static_cast<size_t>(kind)] = {set, clear};
  return r;
}

constexpr uint32_t feature_1 = 0xc0000002;
constexpr uint32_t isa_needed = 0xc0008002;
constexpr uint32_t aarch64_feature = 0xc0000000;

// What a case expects of one property: absent, or found at offset with
// before and after.
struct expect_property {
  property_kind kind;
  // When false, the three fields after it are not compared.
  bool present;
  uint64_t offset;
  uint32_t before;
  uint32_t after;
};

TEST(ProgramPropertyPlan, FindsAndPlans)
{
  image x64;
  x64.note = property_note({{feature_1, 4, 3}}, 8);
  image x64_two = x64;
  // The build id takes 24 bytes and the property note's header and name 16, so the properties
  // start at 40. With padding they take 16 bytes each, at 40, 56 and 72, which puts the feature
  // data at 64 and the ISA data at 80, the offsets the cases expect.
  x64_two.note = build_id_note(8) + property_note({{0xc0010001, 4, 1}, {feature_1, 4, 3}, {isa_needed, 4, 7}}, 8);
  image i386 = x64;
  i386.is64 = false;
  i386.machine = EM_386;
  i386.align = 4;
  i386.note = property_note({{isa_needed, 4, 1}}, 4);
  image arm = x64;
  arm.machine = EM_AARCH64;
  arm.note = property_note({{aarch64_feature, 4, 1}}, 8);
  image arm_big = arm;
  arm_big.big = true;
  arm_big.note = property_note({{aarch64_feature, 4, 3}}, 8, true);
  image extended = arm;
  extended.count = 0;
  extended.section0_size = 2;
  image exec = x64_two;
  exec.segments = true;
  exec.type = 2;
  exec.count = 1;
  image align1 = i386;  // an assembler's note section without .balign
  align1.align = 1;
  image no_table = x64;
  // An offset of 0 means that there is no section table. That is not damage: the property is
  // planned as absent.
  no_table.table = 0;

  struct plan_case {
    const char *name;
    image object;
    property_request request;
    std::vector<expect_property> expected;
  };
  // An empty expected list means that no property is wanted, as opposed to one that is wanted and
  // absent. In the two-at-once case, clearing 7 from 7 leaves the property present with the value
  // 0.
  const plan_case cases[] = {
      {"x86-64 feature", x64, mark(property_kind::x86_feature_1, 0, 2),
       {{property_kind::x86_feature_1, true, note_at + 24, 3, 1}}},
      {"no ISA property", x64, mark(property_kind::x86_isa_needed, 8),
       {{property_kind::x86_isa_needed, false, 0, 0, 0}}},
      {"after a build id and an unwanted property", x64_two, mark(property_kind::x86_isa_needed, 8, 4),
       {{property_kind::x86_isa_needed, true, note_at + 80, 7, 11}}},
      {"two at once", x64_two,
       [] {
         // mark fills one kind, so the second is added by hand; entry 0 is x86_feature_1.
         property_request r = mark(property_kind::x86_isa_needed, 0, 7);
         r[0] = {4, 0};
         return r;
       }(),
       {{property_kind::x86_feature_1, true, note_at + 64, 3, 7},
        {property_kind::x86_isa_needed, true, note_at + 80, 7, 0}}},
      {"i386 in 4-byte units", i386, mark(property_kind::x86_isa_needed, 8),
       {{property_kind::x86_isa_needed, true, note_at + 24, 1, 9}}},
      {"aarch64", arm, mark(property_kind::aarch64_feature_1, 6),
       {{property_kind::aarch64_feature_1, true, note_at + 24, 1, 7}}},
      {"aarch64 big-endian", arm_big, mark(property_kind::aarch64_feature_1, 0, 1),
       {{property_kind::aarch64_feature_1, true, note_at + 24, 3, 2}}},
      {"count in section 0", extended, mark(property_kind::aarch64_feature_1, 4),
       {{property_kind::aarch64_feature_1, true, note_at + 24, 1, 5}}},
      {"segment of an executable", exec, mark(property_kind::x86_isa_needed, 0, 6),
       {{property_kind::x86_isa_needed, true, note_at + 80, 7, 1}}},
      {"alignment 1 read as 4", align1, mark(property_kind::x86_isa_needed, 2),
       {{property_kind::x86_isa_needed, true, note_at + 24, 1, 3}}},
      {"no section table", no_table, mark(property_kind::x86_feature_1, 1),
       {{property_kind::x86_feature_1, false, 0, 0, 0}}},
      // The machine carries none of the requested properties: not looked for.
      {"x86 names on aarch64", arm, mark(property_kind::x86_feature_1, 1), {}},
      {"aarch64 names on x86-64", x64, mark(property_kind::aarch64_feature_1, 1), {}},
  };
  for (const plan_case &c : cases) {
    SCOPED_TRACE(c.name);
    elf_file_header h;
    bytes b = c.object.build(h);
    image_source source(b.data());
    auto plan = plan_property_edit(source, b.size(), h, c.request);
    ASSERT_TRUE(plan.has_value()) << static_cast<int>(plan.error().what);
    // wanted counts as 0 or 1, so the sum is the number of wanted kinds. It catches a kind wanted
    // beyond those listed, which the loop over the expectations would not see.
    size_t wanted = 0;
    for (const planned_property &p : plan->properties)
      wanted += p.wanted;
    EXPECT_EQ(wanted, c.expected.size());
    for (const expect_property &e : c.expected) {
      const planned_property &p = plan->properties[static_cast<size_t>(e.kind)];
      EXPECT_TRUE(p.wanted);
      EXPECT_EQ(p.present, e.present);
      if (!e.present)
        continue;
      EXPECT_EQ(p.offset, e.offset);
      EXPECT_EQ(p.before, e.before);
      EXPECT_EQ(p.after, e.after);
    }
  }
}

TEST(ProgramPropertyPlan, DamagedTablesAndNotes)
{
  image x64;
  x64.note = property_note({{feature_1, 4, 3}}, 8);
  image i386 = x64;
  i386.is64 = false;
  i386.machine = EM_386;
  i386.align = 4;
  i386.note = property_note({{feature_1, 4, 3}}, 4);

  // Takes the image by value and returns the changed copy, so the base stays whole and calls can
  // nest. field is a pointer to member, which lets one lambda serve fields of different types.
  auto set = [](image i, auto field, auto value) {
    i.*field = value;
    return i;
  };
  image note_too_large = x64;
  // Claims a 64-byte descriptor where 16 bytes follow: 16 + 64 = 80 against a container of 32.
  note_too_large.note = property_note({{feature_1, 4, 3}}, 8, false, 64);
  image name_too_large = x64;
  hqtest::put_word(name_too_large.note, 0, 0x1000, 4);
  image odd_descriptor = x64;
  odd_descriptor.note = property_note({{feature_1, 4, 3}}, 8, false, 12);
  // 16 + 12 = 28, so the note fits its section exactly and what is wrong is a descriptor that is
  // no multiple of 8.
  odd_descriptor.container_size = 28;
  image wide_data = x64;
  wide_data.note = property_note({{feature_1, 8, 3}}, 8);
  image exec = x64;
  exec.segments = true;
  exec.type = 3;
  exec.count = 1;
  image exec_note_too_large = note_too_large;
  exec_note_too_large.segments = true;
  exec_note_too_large.type = 2;
  exec_note_too_large.count = 1;

  struct damage_case {
    const char *name;
    image object;
    table_failure expected;
  };
  // The 64-bit section image is 0x200 plus two 64-byte entries, 0x280 bytes. Count 3 needs 0x2c0,
  // and a section at 0x100 of size 0x200 ends at 0x300. The wrapping cases look small to a plain
  // sum: 0x100 + UINT64_MAX - 0x80 gives 0x7f, and 2^59 - 1 entries of 64 bytes from 0x200 give
  // 0x1c0. So the bounds must be checked without relying on a sum or product that can overflow.
  const damage_case cases[] = {
      {"table offset past the end", set(x64, &image::table, uint64_t{0x10000}), table_failure::bad_section_headers},
      {"table offset wraps", set(x64, &image::table, UINT64_MAX - 8), table_failure::bad_section_headers},
      {"64-bit entry size of 40", set(x64, &image::entry_size, 40u), table_failure::bad_section_headers},
      {"32-bit entry size of 64", set(i386, &image::entry_size, 64u), table_failure::bad_section_headers},
      {"count past the end", set(x64, &image::count, 3u), table_failure::bad_section_headers},
      {"extended count that overflows",
       set(set(x64, &image::count, 0u), &image::section0_size, UINT64_MAX / 32),
       table_failure::bad_section_headers},
      {"table cut short", set(x64, &image::cut, size_t{1}), table_failure::bad_section_headers},
      {"section beyond the object", set(x64, &image::container_size, uint64_t{0x200}),
       table_failure::bad_note_section},
      {"section size that wraps", set(x64, &image::container_size, UINT64_MAX - 0x80),
       table_failure::bad_note_section},
      {"note larger than its section", note_too_large, table_failure::bad_note_section},
      {"name larger than its section", name_too_large, table_failure::bad_note_section},
      {"alignment 6", set(x64, &image::align, uint64_t{6}), table_failure::bad_note_section},
      {"descriptor not in whole units", odd_descriptor, table_failure::bad_note_section},
      {"feature data of 8 bytes", wide_data, table_failure::bad_note_section},
      {"section shorter than a note header", set(x64, &image::container_size, uint64_t{8}),
       table_failure::bad_note_section},
      {"program entry size of 32 in a 64-bit object", set(exec, &image::entry_size, 32u),
       table_failure::bad_program_headers},
      {"program headers past the end", set(exec, &image::table, uint64_t{0x300}),
       table_failure::bad_program_headers},
      {"segment beyond the object", set(exec, &image::container_size, uint64_t{0x200}),
       table_failure::bad_note_segment},
      {"note larger than its segment", exec_note_too_large, table_failure::bad_note_segment},
  };
  for (const damage_case &c : cases) {
    SCOPED_TRACE(c.name);
    elf_file_header h;
    bytes b = c.object.build(h);
    image_source source(b.data());
    auto plan = plan_property_edit(source, b.size(), h, mark(property_kind::x86_feature_1, 1));
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().what, c.expected);
  }
}

// A note laid over the ELF header or a header table would have its mark
// written into the fields that locate everything else: invalid under
// either walk, though every note in it is whole. Next to them is fine.
TEST(ProgramPropertyPlan, NotesOverTheHeadersAreInvalid)
{
  image rel;
  rel.note = property_note({{feature_1, 4, 3}}, 8);
  image exec = rel;
  exec.segments = true;
  exec.type = 3;
  exec.count = 1;
  image rel32 = rel;
  rel32.is64 = false;
  rel32.machine = EM_386;
  rel32.align = 4;
  rel32.note = property_note({{feature_1, 4, 3}}, 4);

  // Header fields that name a table over the note, set after the build.
  enum class extra { none, program_table, section_table, section_table_extended };
  struct overlap_case {
    const char *name;
    image object;
    uint64_t at;
    extra table;
    bool valid;
    table_failure expected;
  };
  // The ELF header is 64 bytes in a 64-bit object and 52 in a 32-bit one. A note at 0x38 or 0x30
  // overlaps its tail, while one at 0x40 or 0x34 begins right at its end and is valid.
  const overlap_case cases[] = {
      {"section over the 64-bit ELF header", rel, 0x38, extra::none, false, table_failure::bad_note_section},
      {"section over the 32-bit ELF header", rel32, 0x30, extra::none, false, table_failure::bad_note_section},
      {"section right after the 64-bit ELF header", rel, 0x40, extra::none, true, {}},
      {"section right after the 32-bit ELF header", rel32, 0x34, extra::none, true, {}},
      {"segment over the ELF header", exec, 0x20, extra::none, false, table_failure::bad_note_segment},
      {"section over a program header table", rel, note_at, extra::program_table, false,
       table_failure::bad_note_section},
      {"segment over the section header table", exec, note_at, extra::section_table, false,
       table_failure::bad_note_segment},
      {"segment over section 0 of an extended count", exec, note_at, extra::section_table_extended, false,
       table_failure::bad_note_segment},
  };
  for (const overlap_case &c : cases) {
    SCOPED_TRACE(c.name);
    image object = c.object;
    object.at = c.at;
    elf_file_header h;
    bytes b = object.build(h);
    // The bytes hold no such table; h merely claims one. The note covers 0x100 to 0x120 and the
    // table starts at 0x110, inside it. In these cases the overlap is with the table the walk does
    // not use to find the note: program headers for a section image, section headers for a segment
    // image.
    if (c.table == extra::program_table) {
      h.e_phoff = note_at + 16;
      h.e_phnum = 1;
      h.e_phentsize = 56;
    } else if (c.table != extra::none) {
      h.e_shoff = note_at + 16;
      // A section table offset with a count of 0 means extended numbering, so section 0 still
      // exists and a note may not cover it.
      h.e_shnum = c.table == extra::section_table ? 1 : 0;
      h.e_shentsize = 64;
    }
    // The x86 feature options read segments only.
    std::vector<note_rules> walks = {note_rules::properties};
    if (object.segments)
      walks.push_back(note_rules::x86_feature_options);
    for (note_rules rules : walks) {
      image_source source(b.data());
      auto plan = plan_property_edit(source, b.size(), h, mark(property_kind::x86_feature_1, 1), rules);
      if (c.valid) {
        ASSERT_TRUE(plan.has_value());
        const planned_property &p = plan->properties[static_cast<size_t>(property_kind::x86_feature_1)];
        EXPECT_TRUE(p.present);
        EXPECT_EQ(p.before, 3u);
      } else {
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().what, c.expected);
      }
    }
  }
}


// The x86 feature options walk the same notes with their own two corners:
// only a zero alignment reads as 4, and a segment whose size has its top
// bit set is skipped. Everywhere else both give the same plan.
TEST(ProgramPropertyPlan, TheFeatureOptionsKeepTheirNoteRules)
{
  image exec;
  exec.segments = true;
  exec.type = 2;
  exec.count = 1;
  exec.align = 4;
  exec.note = property_note({{feature_1, 4, 3}}, 4);
  image align0 = exec;
  align0.align = 0;
  image align1 = exec;  // a descriptor of 13 bytes fits 1-byte units only
  align1.align = 1;
  // One property of 12 bytes and a zero byte make the 13. That is no multiple of 4, so the
  // properties walk, which reads alignment 1 as 4, rejects the note; the feature walk takes 1-byte
  // units and finds the property.
  align1.note = property_note({{feature_1, 4, 3}}, 4, false, 13);
  align1.note.push_back(0);
  image align3 = exec;
  align3.align = 3;
  image huge = exec;
  // Far past the end of the object: the properties walk rejects it, while the feature walk skips
  // the segment and so finds nothing.
  huge.container_size = uint64_t{1} << 63;

  enum class result { found, absent, bad_segment };
  struct rules_case {
    const char *name;
    image object;
    result for_properties;
    result for_features;
  };
  const rules_case cases[] = {
      {"4-byte units", exec, result::found, result::found},
      {"no alignment", align0, result::found, result::found},
      {"1-byte units", align1, result::bad_segment, result::found},
      {"no power of two", align3, result::bad_segment, result::bad_segment},
      {"size with its top bit set", huge, result::bad_segment, result::absent},
  };
  // Folds a plan into one of three results, so both walks are judged by the same table, and checks
  // the details on the way. A found property must sit at 0x100 + 16 + 8 and go from 3 to 1, as the
  // request clears 2.
  auto outcome = [](const expected<property_plan, table_fault> &plan) {
    if (!plan) {
      EXPECT_EQ(plan.error().what, table_failure::bad_note_segment);
      return result::bad_segment;
    }
    const planned_property &p = plan->properties[0];
    if (!p.present)
      return result::absent;
    EXPECT_EQ(p.offset, note_at + 16 + 8);
    EXPECT_EQ(p.before, 3u);
    EXPECT_EQ(p.after, 1u);
    return result::found;
  };
  for (const rules_case &c : cases) {
    SCOPED_TRACE(c.name);
    elf_file_header h;
    bytes b = c.object.build(h);
    property_request request{};
    request[0] = {0, 2};
    image_source source(b.data());
    EXPECT_EQ(outcome(plan_property_edit(source, b.size(), h, request)), c.for_properties);
    EXPECT_EQ(outcome(plan_property_edit(source, b.size(), h, request, note_rules::x86_feature_options)),
              c.for_features);
  }
}

// A source that fails its nth read with EIO, else serves the image.
struct failing_source final : property_source {
  // Held by reference, so the bytes must outlive the source.
  const bytes &image;
  int fail_at;
  int reads = 0;

  failing_source(const bytes &b, int n) : image(b), fail_at(n) {}
  hexquill::sys_result read(uint64_t offset, std::span<unsigned char> out) override
  {
    if (reads++ == fail_at)
      return hexquill::unexpected<int>{EIO};
    memcpy(out.data(), image.data() + offset, out.size());
    return {};
  }
};

TEST(ProgramPropertyPlan, ReadFailuresComeBackAsValues)
{
  image x64;
  x64.note = property_note({{feature_1, 4, 3}}, 8);
  image exec = x64;
  exec.segments = true;
  exec.type = 2;
  exec.count = 1;
  struct read_case {
    image object;
    // The length is also the number of reads in a complete walk, which the loop below uses as its
    // last step.
    std::vector<table_failure> by_read;  // what failing the nth read gives
  };
  // The section image takes two header reads before the note, the segment image one; both then
  // read the note in four steps. A planner that splits or merges reads needs these lists changed
  // to match.
  const read_case cases[] = {
      {x64,
       {table_failure::unreadable_section_headers, table_failure::unreadable_section_headers,
        table_failure::unreadable_note, table_failure::unreadable_note, table_failure::unreadable_note,
        table_failure::unreadable_note}},
      {exec,
       {table_failure::unreadable_program_headers, table_failure::unreadable_note,
        table_failure::unreadable_note, table_failure::unreadable_note, table_failure::unreadable_note}},
  };
  for (const read_case &c : cases) {
    elf_file_header h;
    bytes b = c.object.build(h);
    for (size_t n = 0; n <= c.by_read.size(); ++n) {
      SCOPED_TRACE(n);
      failing_source source(b, static_cast<int>(n));
      auto plan = plan_property_edit(source, b.size(), h, mark(property_kind::x86_feature_1, 4));
      if (n == c.by_read.size()) {
        // One read more than the walk makes: nothing fails.
        ASSERT_TRUE(plan.has_value());
        // 3 with set 4 gives 7, so the plan is complete when the failure lies beyond the last
        // read.
        EXPECT_EQ(plan->properties[0].after, 7u);
        continue;
      }
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(plan.error().what, c.by_read[n]);
      // The source's own error number has to reach the caller beside the kind of failure.
      EXPECT_EQ(plan.error().error_number, EIO);
    }
  }
}

}  // namespace
