// The x86 feature-1 AND property: real executables and shared objects built
// with control-flow protection, crafted note segments for the walk and its
// failures, and the failures of fstat, reads and writes called directly.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "elf/elf_header.h"
#include "edit/field_writer.h"
#include "edit/property_edit.h"
#include "edit/stream_source.h"
#include "elf_image.h"
#include "harness.h"
#include "support/file_stream.h"

namespace {

using hqtest::bytes;

// (offset, new byte value)
using change_list = std::vector<std::pair<size_t, unsigned char>>;

// Runs the tool on path and checks status, exact stderr and that exactly
// the listed bytes changed, to the listed values.
void expect_run(const std::string &path, const std::vector<std::string> &options, int status,
                const std::string &message, const change_list &changes)
{
  bytes before = hqtest::read_file(path);
  // With no bytes to compare, an empty change list would match trivially. An ASSERT here returns
  // from this helper only; the calling test goes on with its next statement.
  ASSERT_FALSE(before.empty()) << path;
  std::vector<std::string> args(options);
  args.push_back(path);
  hqtest::run_result r = hqtest::run_tool(args);
  EXPECT_EQ(r.status, status);
  // The caller gives the bare message; the path, the newline and the tool's prefix are added here.
  // An empty message demands a silent run, and a message may also accompany status 0, as in the
  // IAMCU row.
  EXPECT_EQ(r.err, message.empty() ? "" : hqtest::tool_error(path + ": " + message + "\n"));
  EXPECT_EQ(r.out, "");
  bytes after = hqtest::read_file(path);
  bytes expected = before;
  std::vector<size_t> offsets;
  // Builds the expected image from the old one. The offsets are later compared as an ordered list,
  // so callers list their changes in ascending order.
  for (const auto &c : changes) {
    ASSERT_LT(c.first, expected.size());
    // A change to the value already there would never show up as a difference, so the comparison
    // of offsets would fail for a misleading reason.
    ASSERT_NE(expected[c.first], c.second) << "fixture already holds the value at " << c.first;
    expected[c.first] = c.second;
    offsets.push_back(c.first);
  }
  // The offsets are compared first because they give a short failure message; the full comparison
  // after it also checks the new values.
  EXPECT_EQ(hqtest::differing_offsets(before, after), offsets);
  EXPECT_EQ(after, expected);
}

// ---------------------------------------------------------------------------
// Real executables and shared objects.

const char program_source[] =
    "int counter;\n"
    "int bump(int x) { return counter += x; }\n"
    "void entry(void) { for (;;) bump(1); }\n"
    "int main(void) { return bump(0); }\n";

// The name serves as the output file's name, as the key of the cache of built files and as the
// label in failures, so it must be unique.
struct real_fixture {
  const char *name;
  // Used as a printf format with exactly two arguments, so a command needs both %s in this order
  // and no other percent sign.
  const char *command;  // %s: source, %s: output
  // When false, the same options must succeed without a message and leave the property step with
  // nothing to change.
  bool has_property;
};

// TruncatedCopies takes the first entry and relies on it being a 64-bit file with a property note,
// so keep such a fixture in front.
const real_fixture real_fixtures[] = {
    // The system linker, 64-bit: the property note sits in a segment with p_align 8.
    {"x86_64-exe-gcc", "gcc -O1 -fcf-protection=full -Wl,-z,ibt -Wl,-z,shstk %s -o %s", true},
    {"x86_64-so-lld",
     "clang -O1 -fPIC -shared -nostdlib -fuse-ld=lld -fcf-protection=full -Wl,-z,force-ibt "
     "-Wl,-z,shstk %s -o %s",
     true},
    // The build-id note comes first in the same p_align 4 segment.
    {"i386-exe-lld",
     "clang --target=i386-linux-gnu -O1 -nostdlib -static -Wl,-e,entry -fuse-ld=lld "
     "-fcf-protection=full -Wl,-z,force-ibt -Wl,-z,shstk %s -o %s",
     true},
    {"i386-exe-gcc",
     "gcc -m32 -O1 -nostdlib -static -Wl,-e,entry -fcf-protection=full -Wl,-z,ibt -Wl,-z,shstk "
     "%s -o %s",
     true},
    {"i386-so-lld",
     "clang --target=i386-linux-gnu -O1 -fPIC -shared -nostdlib -fuse-ld=lld "
     "-fcf-protection=full -Wl,-z,force-ibt -Wl,-z,shstk %s -o %s",
     true},
    {"x86_64-exe-plain", "clang -O1 -nostdlib -static -Wl,-e,entry -fuse-ld=lld %s -o %s", false},
    {"i386-so-plain",
     "clang --target=i386-linux-gnu -O1 -fPIC -shared -nostdlib -fuse-ld=lld %s -o %s", false},
};

// Built once per process; callers edit copies.
const std::string &real_binary(const real_fixture &f)
{
  // References to map elements stay valid when others are inserted, so a returned path can be held
  // while further fixtures are built.
  static std::map<std::string, std::string> built;
  auto it = built.find(f.name);
  if (it != built.end())
    return it->second;
  std::string source = hqtest::fixture_dir() / "program.c";
  // All fixtures compile the same source, so it is written by whichever is built first.
  if (!hqtest::file_exists(source))
    hqtest::write_text(source, program_source);
  std::string out = hqtest::fixture_dir() / f.name;
  char command[512];
  // The quotes keep a directory name with spaces in it one shell argument.
  snprintf(command, sizeof command, f.command, ("'" + source + "'").c_str(),
           ("'" + out + "'").c_str());
  // ASSERT macros need a function that returns void, so a failed build ends the whole test
  // process, with the command printed to help reproduce it.
  if (!hqtest::shell(command)) {
    fprintf(stderr, "fixture build failed: %s\n", command);
    abort();
  }
  return built.emplace(f.name, out).first->second;
}

// File offset of a section, from the independent reader's section table.
size_t section_offset(const std::string &path, const std::string &section)
{
  // -W keeps each section on a single line, also for 64-bit files, which the parsing below depends
  // on.
  std::istringstream lines(hqtest::readelf("-S -W", path));
  std::string line;
  while (std::getline(lines, line)) {
    // The spaces on both sides make the whole name match, so a longer name that merely contains
    // this one is not taken for it.
    size_t at = line.find(" " + section + " ");
    if (at == std::string::npos)
      continue;
    // Skips the name and both spaces. What is left starts with type, address and offset, so \"NOTE
    // 0000000000000338 000338\" gives 0x338, the third field read as hexadecimal.
    std::istringstream fields(line.substr(at + section.size() + 2));
    std::string type, address, offset;
    fields >> type >> address >> offset;
    return static_cast<size_t>(std::stoul(offset, nullptr, 16));
  }
  // Zero stands for no such section. No section of interest starts there, since the ELF header
  // does, and both callers reject the value with an assertion.
  return 0;
}

// The decoded property from its label to the end of the line, or an empty string if the reader
// shows none. Only the first match counts.
std::string feature_line(const std::string &path)
{
  std::istringstream lines(hqtest::readelf("-n", path));
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = line.find("x86 feature:");
    if (at != std::string::npos)
      return line.substr(at);
  }
  return "";
}

// Runs every option set on a fresh copy of every fixture and checks the result twice: byte for
// byte, and through what readelf makes of the new mask.
TEST(X86FeatureRealFiles, MaskChangesInPlace)
{
  struct run_case {
    std::vector<std::string> options;
    // The fourth case traces the arithmetic: 3 with 4 (LAM_U48) and 8 (LAM_U57) added is 15, and
    // clearing 1 (IBT) leaves 0x0e.
    unsigned char mask;  // low byte of the new mask; the fixtures hold 3
    std::string readelf_text;
    // Changes outside the property. They are expected of the plain fixtures too, since the header
    // edit does not depend on a note.
    change_list header_changes;
  };
  const run_case cases[] = {
      {{"--disable-x86-feature", "shstk"}, 1, "x86 feature: IBT", {}},
      {{"--enable-x86-feature", "ibt"}, 3, "x86 feature: IBT, SHSTK", {}},
      {{"--disable-x86-feature", "IBT", "--disable-x86-feature", "shstk"}, 0, "x86 feature: <None>",
       {}},
      {{"--enable-x86-feature", "lam_u48", "--enable-x86-feature", "LAM_U57",
        "--disable-x86-feature", "ibt"},
       0x0e,
       "x86 feature: SHSTK, <unknown flags: 0xc>",
       {}},
      // The last option for a bit wins.
      {{"--disable-x86-feature", "shstk", "--enable-x86-feature", "shstk"}, 3,
       "x86 feature: IBT, SHSTK", {}},
      {{"--output-osabi", "FreeBSD", "--disable-x86-feature", "shstk"}, 1, "x86 feature: IBT",
       {{7, 9}}},
  };
  hqtest::scratch_dir dir;
  for (const auto &f : real_fixtures) {
    const std::string &original = real_binary(f);
    // The mask follows 12 bytes of note header, 4 of owner name, 4 of property type and 4 of data
    // size, hence 24 into the section.
    size_t mask = f.has_property ? section_offset(original, ".note.gnu.property") + 24 : 0;
    if (f.has_property) {
      // A section that was not found has offset 0, which would put the mask at exactly 24.
      ASSERT_NE(mask, 24u) << f.name << ": no .note.gnu.property section";
      // The expected bytes are worked out from a starting mask of 3, so a toolchain that set other
      // bits has to be caught here.
      ASSERT_EQ(feature_line(original), "x86 feature: IBT, SHSTK") << f.name;
    } else {
      ASSERT_EQ(feature_line(original), "") << f.name;
    }
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(f.name) + " " + c.options[0] + " " + c.options[1]);
      std::string path = dir / f.name;
      hqtest::copy_file(original, path);
      change_list changes = c.header_changes;
      // A case that ends at 3 writes nothing, so no change may be listed: expect_run refuses one
      // that equals the present byte. For other masks one byte is enough, as the bits used all lie
      // in the lowest byte of a little-endian word.
      if (f.has_property && c.mask != 3)
        changes.emplace_back(mask, c.mask);
      expect_run(path, c.options, 0, "", changes);
      EXPECT_EQ(feature_line(path), f.has_property ? c.readelf_text : "");
    }
  }
}

// Damaged copies of a real executable: cut inside its property note, and
// cut inside its program header table.
TEST(X86FeatureRealFiles, TruncatedCopies)
{
  const std::string &original = real_binary(real_fixtures[0]);
  size_t note = section_offset(original, ".note.gnu.property");
  // The note has to lie beyond the 64-byte ELF header, or the first cut would damage the header
  // instead. It also rejects the 0 of a section that was not found.
  ASSERT_GT(note, 64u);
  bytes data = hqtest::read_file(original);
  hqtest::scratch_dir dir;

  std::string cut_note = dir / "cut-note";
  // Twenty bytes keep the note header, the owner and the property type, and drop the data size and
  // the mask. The segment now reaches past the end of the file.
  hqtest::write_file(cut_note, bytes(data.begin(), data.begin() + static_cast<long>(note + 20)));
  expect_run(cut_note, {"--disable-x86-feature", "shstk"}, 1, "Invalid PT_NOTE segment", {});

  std::string cut_table = dir / "cut-table";
  // Keeps 184 bytes: the ELF header, two whole 56-byte program headers and the first 8 bytes of a
  // third, so the table no longer fits in the file.
  hqtest::write_file(cut_table, bytes(data.begin(), data.begin() + 64 + 56 * 2 + 8));
  expect_run(cut_table, {"--disable-x86-feature", "shstk"}, 1, "Invalid program header table", {});
}

// ---------------------------------------------------------------------------
// Crafted files: one note segment whose bytes lie at file offset 0x200.

constexpr size_t seg = 0x200;

using hqtest::crafted_elf;
using hqtest::note_bytes;
using hqtest::notes;
using hqtest::write_crafted;

// Works on a copy, so the base layouts can be reused from row to row with different notes.
crafted_elf with(crafted_elf c, const note_bytes &n)
{
  c.content = n.data;
  return c;
}

// Clears bit 2, so a mask of 3 becomes 1 in the rows that use it.
const std::vector<std::string> disable_shstk{"--disable-x86-feature", "shstk"};

// Each row is one file layout with its outcome. Rows that fail must leave every byte as it was,
// and rows that succeed name the exact byte of the mask, which proves where the walk ended up.
TEST(X86FeatureCrafted, Table)
{
  crafted_elf x64;
  crafted_elf x64_align4 = x64;
  x64_align4.align = "4";
  crafted_elf x64_big;
  x64_big.big = true;
  x64_big.type = "ET_DYN";
  crafted_elf i386;
  i386.bits = 32;
  i386.machine = "EM_386";
  i386.align = "4";

  // Returns a copy with one string field replaced, picked by member pointer, so calls nest inside
  // with() and the base stays unchanged.
  auto set = [](crafted_elf c, std::string crafted_elf::*field, std::string value) {
    c.*field = std::move(value);
    return c;
  };
  const std::string invalid = "Invalid PT_NOTE segment";
  const std::string bad_table = "Invalid program header table";
  const std::string not_x86 = "Not an i386 nor x86-64 ELF file";
  // A note with a 6-byte owner: its descriptor starts at 20 in unit 4 and at
  // 24 in unit 8, so only the segment's own p_align finds what follows.
  auto linux_note = [](note_bytes n, unsigned unit) {
    // In unit 8 the note takes 18 + 6 + 4 + 4 = 32 bytes, in unit 4 it takes 18 + 2 + 4 = 24. The
    // rows add that length to the usual 24 to find the mask of the note behind it.
    n.u32(6).u32(4).u32(1).raw("Linux", 6).zeros(unit == 8 ? 6 : 2).u32(0x11223344);
    return n.zeros(unit == 8 ? 4 : 0);
  };

  struct row {
    const char *name;
    crafted_elf elf;
    std::vector<std::string> options;
    int status;
    std::string message;
    change_list changes;
  };
  // Some offsets worked out: a big-endian mask has its low byte last, so enabling 8 turns seg + 27
  // from 3 into 0x0b. A property with 12 data bytes takes 8 + 16 after rounding, which puts the
  // next mask at 16 + 24 + 8. Its data imitates a feature property with mask 7, which the walk
  // must not mistake for a real one. The wrapping segment ends at 0x10 if the sum is cut to 64
  // bits, so a plain comparison with the file size would accept it.
  const row rows[] = {
      {"owner GNU, p_align 8", with(x64, notes().feature_note(3, 8)), disable_shstk, 0, "",
       {{seg + 24, 1}}},
      {"owner OVU", with(x64, notes().feature_note(3, 8, "OVU")), disable_shstk, 0, "",
       {{seg + 24, 1}}},
      {"other owner is not the property note", with(x64, notes().feature_note(3, 8, "GNV")),
       disable_shstk, 0, "", {}},
      {"other note type is not the property note",
       with(x64, notes().u32(4).u32(16).u32(1).raw("GNU", 4).u32(0xc0000002).u32(4).u32(3).zeros(4)),
       disable_shstk, 0, "", {}},
      {"i386, p_align 4", with(i386, notes().feature_note(3, 4)), disable_shstk, 0, "",
       {{seg + 24, 1}}},
      {"64-bit, p_align 4", with(x64_align4, notes().feature_note(3, 4)), disable_shstk, 0, "",
       {{seg + 24, 1}}},
      {"big-endian x86-64 mask", with(x64_big, notes(true).feature_note(3, 8)),
       {"--enable-x86-feature", "lam_u57"}, 0, "", {{seg + 27, 0x0b}}},
      {"earlier note stepped over in unit 8",
       with(x64, linux_note(notes(), 8).feature_note(3, 8)), disable_shstk, 0, "",
       {{seg + 32 + 24, 1}}},
      {"p_align 0 walked in unit 4",
       with(set(x64, &crafted_elf::align, "0"), linux_note(notes(), 4).feature_note(3, 4)),
       disable_shstk, 0, "", {{seg + 24 + 24, 1}}},
      {"p_align 6 is invalid", with(set(x64, &crafted_elf::align, "6"), notes().feature_note(3, 8)),
       disable_shstk, 1, invalid, {}},
      {"other property stepped over by its rounded size",
       with(x64, notes().u32(4).u32(40).u32(5).raw("GNU", 4)
                     .u32(0xc0000001).u32(12).u32(0xc0000002).u32(4).u32(7).zeros(4)
                     .u32(0xc0000002).u32(4).u32(3).zeros(4)),
       disable_shstk, 0, "", {{seg + 16 + 24 + 8, 1}}},
      {"two property notes: only the first changes",
       with(x64, notes().feature_note(3, 8).feature_note(3, 8)), disable_shstk, 0, "",
       {{seg + 24, 1}}},
      {"4 bytes after the last note",
       with(x64, notes().u32(4).u32(4).u32(1).raw("GNU", 4).u32(9).zeros(4).zeros(4)),
       disable_shstk, 1, invalid, {}},
      {"owner name past the segment", with(x64, notes().u32(100).u32(0).u32(5).raw("GNU", 4)),
       disable_shstk, 1, invalid, {}},
      {"descriptor past the segment",
       with(x64, notes().u32(4).u32(64).u32(5).raw("GNU", 4).u32(0xc0000002).u32(4)),
       disable_shstk, 1, invalid, {}},
      {"n_descsz 12 with p_align 8",
       with(x64, notes().u32(4).u32(12).u32(5).raw("GNU", 4).u32(0xc0000002).u32(4).u32(3).zeros(4)),
       disable_shstk, 1, invalid, {}},
      {"n_descsz 4", with(x64, notes().u32(4).u32(4).u32(5).raw("GNU", 4).u32(3).zeros(4)),
       disable_shstk, 1, invalid, {}},
      {"pr_datasz 8",
       with(x64, notes().u32(4).u32(16).u32(5).raw("GNU", 4).u32(0xc0000002).u32(8).u32(3).u32(0)),
       disable_shstk, 1, invalid, {}},
      {"property data past the descriptor",
       with(x64, notes().u32(4).u32(16).u32(5).raw("GNU", 4).u32(0xc0000001).u32(9).u32(3).u32(0)
                     .feature_note(3, 8)),
       disable_shstk, 1, invalid, {}},
      {"segment past the end of the file",
       with(set(x64, &crafted_elf::note_extra, "    FileSize: 0x100000\n"),
            notes().feature_note(3, 8)),
       disable_shstk, 1, invalid, {}},
      {"segment whose end wraps around", with(set(x64, &crafted_elf::before_note,
                                                   "  - Type: PT_NOTE\n    Offset: 0xfffffffffffffff0\n"
                                                   "    FileSize: 0x20\n"),
                                               notes().feature_note(3, 8)),
       disable_shstk, 1, invalid, {}},
      {"invalid segment after the property is never examined",
       with(set(x64, &crafted_elf::after_note,
                "  - Type: PT_NOTE\n    Offset: 0x100000\n    FileSize: 0x20\n"),
            notes().feature_note(3, 8)),
       disable_shstk, 0, "", {{seg + 24, 1}}},
      {"PT_NOTE with p_filesz 0 skipped",
       with(set(x64, &crafted_elf::before_note,
                "  - Type: PT_NOTE\n    Offset: 0x100000\n    FileSize: 0\n"),
            notes().feature_note(3, 8)),
       disable_shstk, 0, "", {{seg + 24, 1}}},
      {"PT_NOTE with negative p_filesz skipped",
       with(set(x64, &crafted_elf::before_note,
                "  - Type: PT_NOTE\n    Offset: 0x10\n    FileSize: 0x8000000000000000\n"),
            notes().feature_note(3, 8)),
       disable_shstk, 0, "", {{seg + 24, 1}}},
      // The first segment holds only the 18-byte note after the property note.
      {"empty descriptor beyond a short segment's end passes",
       with(set(x64, &crafted_elf::before_note,
                "  - Type: PT_NOTE\n    Offset: 0x220\n    FileSize: 18\n    Align: 8\n"),
            notes().feature_note(3, 8).u32(6).u32(0).u32(1).raw("Linux", 6)),
       disable_shstk, 0, "", {{seg + 24, 1}}},
      {"property note outside any PT_NOTE segment",
       with(set(x64, &crafted_elf::note_extra, "    Type: PT_LOAD\n"), notes().feature_note(3, 8)),
       disable_shstk, 0, "", {}},
      {"program header table past the end of the file",
       with(set(x64, &crafted_elf::header_extra, "  EPhOff: 0x100000\n"),
            notes().feature_note(3, 8)),
       disable_shstk, 1, bad_table, {}},
      {"program header table whose end wraps around",
       with(set(x64, &crafted_elf::header_extra, "  EPhOff: 0xffffffffffffffe0\n"),
            notes().feature_note(3, 8)),
       disable_shstk, 1, bad_table, {}},
      {"e_phnum 0", with(set(x64, &crafted_elf::header_extra, "  EPhNum: 0\n"),
                         notes().feature_note(3, 8)),
       disable_shstk, 0, "", {}},
      {"ET_REL gets no property update",
       with(set(x64, &crafted_elf::type, "ET_REL"), notes().feature_note(3, 8)), disable_shstk, 0,
       "", {}},
      {"IAMCU", with(set(i386, &crafted_elf::machine, "6"), notes().feature_note(3, 4)),
       {"--output-osabi", "FreeBSD", "--disable-x86-feature", "shstk"}, 0, not_x86, {{7, 9}}},
      {"L1OM", with(set(x64, &crafted_elf::machine, "180"), notes().feature_note(3, 8)),
       {"--output-osabi", "FreeBSD", "--disable-x86-feature", "shstk"}, 0, not_x86, {{7, 9}}},
      {"K1OM", with(set(x64, &crafted_elf::machine, "181"), notes().feature_note(3, 8)),
       {"--output-osabi", "FreeBSD", "--disable-x86-feature", "shstk"}, 0, not_x86, {{7, 9}}},
      {"machine written as none, property still updated", with(x64, notes().feature_note(3, 8)),
       {"--output-mach", "none", "--disable-x86-feature", "shstk"}, 0, "",
       {{18, 0}, {seg + 24, 1}}},
  };

  hqtest::scratch_dir dir;
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // One path serves all rows, since write_crafted puts a new file there before each run.
    std::string path = dir / "crafted";
    write_crafted(r.elf, path);
    expect_run(path, r.options, r.status, r.message, r.changes);
  }
}

// ---------------------------------------------------------------------------
// fstat, read and write failures cannot be caused through the tool: call
// directly.

// Opens files for reading only: writing the mask fails.
class read_only_opener final : public hexquill::file_opener {
public:
  // The requested access is ignored on purpose: the caller asks for what it needs and gets a
  // descriptor that cannot write.
  hexquill::expected<int, int> open_file(const char *path, hexquill::file_access) const override
  {
    return hqtest::opened_fd(open(path, O_RDONLY | O_CLOEXEC));
  }
};

// Opens files for writing only: reading the program headers fails.
class write_only_opener final : public hexquill::file_opener {
public:
  // Opening still succeeds, so the failure appears at the first read and not at the open.
  hexquill::expected<int, int> open_file(const char *path, hexquill::file_access) const override
  {
    return hqtest::opened_fd(open(path, O_WRONLY | O_CLOEXEC));
  }
};

// Calls the planning and writing steps without the tool around them. The header is filled in by
// hand and not read from the file, so a test can pair it with a closed stream or an empty file.
class X86FeatureDirect : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The default is to clear SHSTK; a test may replace it before it calls run.
    edit.request.disable_features = 2;
    header.e_ident[hexquill::EI_CLASS] = hexquill::ELFCLASS64;
    header.order = hexquill::byte_order::little;
    header.e_machine = hexquill::EM_X86_64;
    // The size of a 64-bit program header. The table's offset and count stay zero until a test
    // sets them to match its file.
    header.e_phentsize = 56;
  }

  // Plans the property change and then writes what was recorded, returning 1 if either step fails
  // and 0 otherwise. The messages collected on the way are moved into err. piece_size sets how
  // large the read buffer is, which the piece boundary test varies.
  int run(const char *path, hexquill::file_stream &stream, std::string *err,
          size_t piece_size = hexquill::default_piece_size)
  {
    std::vector<unsigned char> piece(piece_size);
    // Taken anew on each call, after the test has set its options.
    const hexquill::edit_context context = edit.context();
    hexquill::change_list record;
    std::optional<hexquill::property_step> step = hexquill::plan_object_properties(
        context, path, {stream, 0, std::nullopt, piece}, header, edit.request.policies.properties, record);
    // The write is tried only when the plan succeeded, so a failed plan never touches the file.
    bool failed = !step || hexquill::write_changes(context, path, stream, record.view()) != hexquill::status::ok;
    *err = edit.sink.take();
    return failed ? 1 : 0;
  }

  hqtest::core_edit edit;
  hexquill::elf_file_header header{};
};

// The header still has no program headers here, and the call fails all the same: the file's status
// is asked for before the count matters.
TEST_F(X86FeatureDirect, FstatFailure)
{
  hexquill::file_stream stream;  // no file behind it
  std::string err;
  EXPECT_EQ(run("gone", stream, &err), 1);
  EXPECT_EQ(err, hqtest::tool_error("gone: stat () failed\n"));
}

// A read or a write that fails is an error with its reason, and the file
// stays as it was: a descriptor open for reading only cannot take the
// mask, one open for writing only cannot give the program headers.
TEST_F(X86FeatureDirect, FailedReadOrWriteIsAnError)
{
  read_only_opener read_only;
  write_only_opener write_only;
  // Holds the opener by reference, so the openers are declared before the table and outlive it.
  struct failure_case {
    const char *what;
    const hexquill::file_opener &opener;
    std::string message;
  };
  // Both fail with the same system error, and the message tells the step: the read-only file is
  // planned in full and fails at the write, while the write-only one fails at its first read.
  const failure_case cases[] = {
      {"mask write", read_only, "Failed to update x86 feature property: Bad file descriptor\n"},
      {"program header read", write_only, "Failed to read program headers: Bad file descriptor\n"},
  };
  hqtest::scratch_dir dir;
  std::string path = dir / "prog";
  crafted_elf elf;
  elf.content = notes().feature_note(3, 8).data;
  write_crafted(elf, path);
  bytes before = hqtest::read_file(path);
  // The program header table directly follows the 64-byte ELF header, and the crafted file has one
  // entry.
  header.e_phoff = 64;
  header.e_phnum = 1;
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    {
      // The stream and its registry end with this block, so the descriptor is given up before the
      // file is read back and compared.
      hexquill::stream_registry registry(c.opener);
      hexquill::file_stream stream = hexquill::file_stream::open(registry, path.c_str()).value();
      ASSERT_TRUE(stream.is_open());
      EXPECT_EQ(run(path.c_str(), stream, &err), 1);
    }
    EXPECT_EQ(err, hqtest::tool_error(path + ": " + c.message));
    EXPECT_EQ(hqtest::read_file(path), before);
  }

  // The same file opened for reading and writing is updated: the failures
  // above were the descriptors'.
  hexquill::stream_registry registry(edit.opener);
  hexquill::file_stream rw = hexquill::file_stream::open(registry, path.c_str()).value();
  ASSERT_TRUE(rw.is_open());
  std::string err;
  EXPECT_EQ(run(path.c_str(), rw, &err), 0);
  // The close is checked as well, since an error can surface as late as that.
  EXPECT_TRUE(rw.close().ok());
  EXPECT_EQ(err, "");
  EXPECT_EQ(hqtest::differing_offsets(before, hqtest::read_file(path)), std::vector<size_t>{seg + 24});
}

// A mask already as wanted is not written: the write would move the
// file's modification time.
TEST_F(X86FeatureDirect, UnchangedMaskIsNotStored)
{
  hqtest::scratch_dir dir;
  std::string path = dir / "prog";
  crafted_elf elf;
  elf.content = notes().feature_note(3, 8).data;
  write_crafted(elf, path);
  header.e_phoff = 64;
  header.e_phnum = 1;

  // Sets both masks, ages the file, runs the edit and returns the modification time in seconds. A
  // result of 1000 means that nothing was written.
  auto mtime_after_run = [&](uint32_t enable, uint32_t disable) {
    edit.request.enable_features = enable;
    edit.request.disable_features = disable;
    // Access time first, then modification time. A moment far in the past cannot be confused with
    // a write made during the test.
    const struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    hexquill::stream_registry registry(edit.opener);
    hexquill::file_stream stream = hexquill::file_stream::open(registry, path.c_str()).value();
    EXPECT_TRUE(stream.is_open());
    std::string err;
    EXPECT_EQ(run(path.c_str(), stream, &err), 0);
    EXPECT_EQ(err, "");
    // Closed before the time is read, so that a write held back until then would be noticed too.
    EXPECT_TRUE(stream.close().ok());
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mtim.tv_sec;
  };
  bytes before = hqtest::read_file(path);
  EXPECT_EQ(mtime_after_run(1, 0), 1000);  // IBT is already set
  EXPECT_EQ(hqtest::read_file(path), before);
  // Clearing SHSTK does change the mask, which shows that the unchanged time above was not just a
  // file that never gets written.
  EXPECT_NE(mtime_after_run(0, 2), 1000);
  EXPECT_EQ(hqtest::differing_offsets(before, hqtest::read_file(path)), std::vector<size_t>{seg + 24});
}

// The file is read in pieces; a note, its owner, a property header or the
// mask that straddles the end of a piece gives what the walk over the whole
// image gives, whatever the piece size. The first piece starts at the
// program header table.
TEST_F(X86FeatureDirect, NotesAcrossPieceBoundariesGiveTheWholeImageResult)
{
  // The segment starts right after the single 56-byte program header: 64 + 56 = 120.
  const size_t phoff = 64, segment = 120;
  hqtest::scratch_dir dir;
  std::string path = dir / "prog";
  for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{100}, hexquill::default_piece_size}) {
    // Where the first read stops if it starts at the table and fills the buffer.
    const size_t piece_end = phoff + piece;
    // The filler note needs its 12 bytes.
    const size_t first = piece_end < segment + 12 + 40 ? segment + 12 : (piece_end - 40) & ~size_t{3};
    // Twelve positions, 4 bytes apart. For pieces of 108 bytes or more the note starts about 40
    // bytes before the piece end and moves until it begins behind it, so the end falls in turn on
    // its header, owner, property header and mask. For smaller pieces the start is 132, the first
    // place that leaves room for the filler's header, and its descriptor is then empty.
    for (size_t at = first; at <= first + 44; at += 4) {
      SCOPED_TRACE(testing::Message() << "piece " << piece << ", note at " << at);
      // A filler note up to at, then the property note, 28 bytes.
      hqtest::elf_image built(true, false);
      // The file ends with the property note: 12 + 4 + 8 + 4 bytes, without padding in unit 4.
      built.data.resize(at + 28);
      built.segment(phoff, {.type = 4, .offset = segment, .file_size = at + 28 - segment, .align = 4});  // PT_NOTE
      // The filler has no owner, and its descriptor size is chosen so that the next note starts
      // exactly at the wanted place: at 140 it is 140 - 120 - 12 = 8.
      built.place(segment, notes().u32(0).u32(static_cast<uint32_t>(at - segment - 12)).u32(1).data);
      built.place(at, notes().feature_note(3, 4).data);
      bytes image = built.data;
      hqtest::write_file(path, image);
      header.e_phoff = phoff;
      header.e_phnum = 1;

      // The expected file, made by planning over the image in memory, where no read is split. The
      // streamed run has to arrive at the same bytes.
      bytes walked = image;
      // Must ask for the same as the request set in SetUp, or the two results could not be
      // compared.
      const hexquill::property_request clear_shstk{{{0, 2}}};  // in the x86 feature-1 row
      hexquill::image_source source(image.data());
      auto plan = hexquill::plan_property_edit(source, image.size(), header, clear_shstk,
                                               hexquill::note_rules::x86_feature_options);
      ASSERT_TRUE(plan);
      const hexquill::planned_property &mask = plan->properties[0];
      ASSERT_TRUE(mask.present);
      EXPECT_EQ(mask.before, 3u);
      EXPECT_EQ(mask.after, 1u);
      // Storing the low byte is enough, as the mask goes from 3 to 1 and its upper bytes are zero.
      walked[mask.offset] = static_cast<unsigned char>(mask.after);
      // Checks the reference itself against the known layout, so that both walks cannot agree on a
      // wrong place.
      EXPECT_EQ(hqtest::differing_offsets(image, walked), (std::vector<size_t>{at + 24}));
      hexquill::stream_registry registry(edit.opener);
      hexquill::file_stream stream = hexquill::file_stream::open(registry, path.c_str()).value();
      ASSERT_TRUE(stream.is_open());
      std::string err;
      EXPECT_EQ(run(path.c_str(), stream, &err, piece), 0);
      EXPECT_EQ(err, "");
      EXPECT_TRUE(stream.close().ok());
      EXPECT_EQ(hqtest::read_file(path), walked);
    }
  }
}

// The header was read from the file, so it can be empty here only when
// something truncated it since: its program headers are then outside it.
TEST_F(X86FeatureDirect, EmptyFileHasNoProgramHeaders)
{
  hqtest::scratch_dir dir;
  std::string path = dir / "empty";
  hqtest::write_file(path, {});
  hexquill::stream_registry registry(edit.opener);
  hexquill::file_stream stream = hexquill::file_stream::open(registry, path.c_str()).value();
  ASSERT_TRUE(stream.is_open());
  std::string err;
  header.e_phoff = 64;
  header.e_phnum = 1;
  // One entry would span bytes 64 to 120 of a file of size 0, so the table is refused before any
  // entry is used.
  EXPECT_EQ(run(path.c_str(), stream, &err), 1);
  EXPECT_EQ(err, hqtest::tool_error(path + ": Invalid program header table\n"));
  header.e_phnum = 0;
  // With a count of zero there is no table to fit into the file, so the stale offset of 64 does no
  // harm and the run succeeds on the same stream.
  EXPECT_EQ(run(path.c_str(), stream, &err), 0);
  EXPECT_EQ(err, "");
  // Neither run may have extended the file.
  EXPECT_EQ(hqtest::read_file(path), bytes{});
}

}  // namespace
