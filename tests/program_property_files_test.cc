// --mark and --unmark on real files: objects and executables from the
// system compilers and linkers, an assembler-written note, archives of
// both archivers (regular, thin, thin into regular), and the dynamic
// loader's own verdict on an ISA level under an emulated CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "elf_image.h"
#include "harness.h"

namespace {

using hqtest::bytes;
using hqtest::run_result;

// Types of the properties the cases change; their data are 4-byte bit sets. The cases below fix
// the bits: IBT 1, SHSTK 2 and LAM_U48 4 in the first; baseline 1, v2 2, v3 4 and v4 8 in the
// second; BTI 1, PAC 2 and GCS 4 in the third. So x86-64-baseline|x86-64-v3 is 5.
constexpr uint32_t feature_1 = 0xc0000002;
constexpr uint32_t isa_needed = 0xc0008002;
constexpr uint32_t aarch64_feature = 0xc0000000;

// main serves the ordinary executables and exits with 0, since counter starts at 0 and bump(0)
// adds nothing; the loader test relies on that status. entry serves the -nostdlib ones, which have
// no startup code: it loops because it has no caller to return to.
const char program_source[] =
    "int counter;\n"
    "int bump(int x) { return counter += x; }\n"
    "void entry(void) { for (;;) bump(1); }\n"
    "int main(void) { return bump(0); }\n";

// An AArch64 object whose note holds BTI and GCS, as an assembler writes
// it from a hand-written section: no compiler flag makes GCS here.
const char gcs_source[] =
    "\t.text\n\t.globl f\nf:\n\tret\n"
    "\t.section .note.gnu.property,\"a\",%note\n\t.p2align 3\n"
    "\t.word 4\n\t.word 16\n\t.word 5\n\t.asciz \"GNU\"\n"
    "\t.word 0xc0000000\n\t.word 4\n\t.word 5\n\t.word 0\n";

struct fixture {
  const char *name;
  const char *command;  // run in the fixture directory; p.c and gcs.s are there
};

// The expected report lines depend on these flags. -z x86-64-v4 adds its own level to the baseline
// and not the levels between, so v4.exe holds 1 + 8 = 9, while v3.o, compiled with -mneeded, holds
// 1 + 2 + 4 = 7. A name has to match the file its command writes, as original() builds the path
// from it.
const fixture fixtures[] = {
    {"cet64.o", "gcc -O1 -c -fcf-protection=full p.c -o cet64.o"},
    {"cet32.o", "gcc -m32 -O1 -c -fcf-protection=full p.c -o cet32.o"},
    {"v3.o", "gcc -O1 -c -mneeded -march=x86-64-v3 p.c -o v3.o"},
    {"bti.o", "clang --target=aarch64-linux-gnu -O1 -c -mbranch-protection=standard p.c -o bti.o"},
    {"gcs.o", "clang --target=aarch64-linux-gnu -c gcs.s -o gcs.o"},
    {"v2.exe", "gcc -O1 -Wl,-z,x86-64-v2 p.c -o v2.exe"},
    {"v4.exe", "gcc -O1 -Wl,-z,x86-64-v4 p.c -o v4.exe"},
    {"cet-v3.exe", "gcc -O1 -fcf-protection=full -Wl,-z,ibt -Wl,-z,shstk -Wl,-z,x86-64-v3 p.c -o cet-v3.exe"},
    {"cet32.exe",
     "gcc -m32 -O1 -nostdlib -static -Wl,-e,entry -fcf-protection=full -Wl,-z,ibt -Wl,-z,shstk p.c -o cet32.exe"},
    {"bti.exe",
     "clang --target=aarch64-linux-gnu -O1 -mbranch-protection=standard -fuse-ld=lld -nostdlib -static "
     "-Wl,-e,entry -Wl,-z,force-bti p.c -o bti.exe"},
};

// Builds the fixtures on the first call and hands back the same directory afterwards, so the
// compilers run once per test process. A test must copy a file before it edits it, or later tests
// would start from changed bytes.
hqtest::scratch_dir &fixture_dir()
{
  static hqtest::scratch_dir *dir = nullptr;
  if (dir == nullptr) {
    dir = new hqtest::scratch_dir();
    atexit([] { delete dir; });
    hqtest::write_text(*dir / "p.c", program_source);
    hqtest::write_text(*dir / "gcs.s", gcs_source);
    for (const fixture &f : fixtures) {
      // A failed build ends the whole process, since the tests cannot go on with part of the
      // fixtures. abort does not run the atexit handler registered above.
      if (!hqtest::shell("cd '" + dir->path() + "' && " + f.command)) {
        fprintf(stderr, "fixture build failed: %s\n", f.command);
        abort();
      }
    }
  }
  return *dir;
}

std::string original(const std::string &name)
{
  return fixture_dir() / name;
}

// The offset of the 4 data bytes of property type in the object's
// .note.gnu.property section, found from the independent reader's section
// table and the property's 8-byte header (type, size 4) in that section.
size_t data_offset(const std::string &path, uint32_t type)
{
  std::istringstream lines(hqtest::readelf("-S -W", path));
  std::string line;
  while (std::getline(lines, line)) {
    // The leading space keeps a relocation section such as .rela.note.gnu.property from matching.
    // at + 20 below steps over the 18-character name and both spaces to the type column; -W has
    // kept the whole row on one line.
    size_t at = line.find(" .note.gnu.property ");
    if (at == std::string::npos)
      continue;
    std::istringstream fields(line.substr(at + 20));
    std::string kind, address, offset, size;
    fields >> kind >> address >> offset >> size;
    size_t start = std::stoul(offset, nullptr, 16);
    size_t end = start + std::stoul(size, nullptr, 16);
    bytes data = hqtest::read_file(path);
    // The type is laid out low byte first, so the search serves little-endian files: 0xc0008002
    // becomes 02 80 00 c0, followed by the size 04 00 00 00.
    const unsigned char header[8] = {static_cast<unsigned char>(type), static_cast<unsigned char>(type >> 8),
                                     static_cast<unsigned char>(type >> 16), static_cast<unsigned char>(type >> 24),
                                     4, 0, 0, 0};
    // The first 16 bytes are the note's three header words and the name "GNU" with its terminator.
    // Steps of 4 fit the padding of both 32-bit and 64-bit files, and p + 12 leaves room for the
    // property's header and its 4 data bytes. A lone property gives start + 16 + 8 = start + 24.
    for (size_t p = start + 16; p + 12 <= end; p += 4)
      if (memcmp(data.data() + p, header, 8) == 0)
        return p + 8;
  }
  // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
  // and 0 handed back.
  ADD_FAILURE() << path << ": no property " << std::hex << type;
  return 0;
}

// Each property the independent reader prints, followed by ";".
std::string properties_line(const std::string &path)
{
  std::istringstream lines(hqtest::readelf("-n", path));
  std::string line, all;
  while (std::getline(lines, line)) {
    for (const char *label : {"x86 feature:", "x86 ISA needed:", "aarch64 feature:"}) {
      // Cutting at the label drops the indentation and the "Properties:" heading. The reader's
      // order is kept, so a file with both x86 properties gives two parts in one string.
      size_t at = line.find(label);
      if (at != std::string::npos)
        all += line.substr(at) + ";";
    }
  }
  return all;
}

struct mark_case {
  const char *fixture;
  std::vector<std::string> options;
  // 0 when the run succeeds, whether or not the file changed; 1 when the file fails; 2 when
  // --check finds something it would change.
  int status;
  std::string line;     // the report line after "PATH: ", or empty
  std::string summary;  // after "hexquill: "
  std::string message;  // after "hexquill: Error: PATH: ", or empty
  // The data are the property's full value after the edit, not the bits toggled. Left empty, the
  // note has to stay as it was, which covers the failed, passed over and --check cases.
  std::vector<std::pair<uint32_t, uint32_t>> values;  // (property, new data) written
  std::string properties;  // what the independent reader prints afterwards
  // (file offset, new byte) for edits outside the note: {7, 9} sets the EI_OSABI byte of the ELF
  // identification to FreeBSD.
  std::vector<std::pair<size_t, unsigned char>> header_bytes = {};
};

TEST(ProgramPropertyFiles, MarkAndUnmark)
{
  // The cases pin down how the counts differ. A file is passed over when none of the options
  // applies to it, such as BTI on an x86 object. It is already as wanted when an option applies
  // but leaves the bits alone, which includes clearing a level where the ISA property is absent.
  const char *one_changed = "1 changed, 0 already as wanted, 0 passed over, 0 failed";
  const char *one_unchanged = "0 changed, 1 already as wanted, 0 passed over, 0 failed";
  const char *one_passed = "0 changed, 0 already as wanted, 1 passed over, 0 failed";
  const char *one_failed = "0 changed, 0 already as wanted, 0 passed over, 1 failed";
  const char *one_would = "1 would change, 0 already as wanted, 0 passed over, 0 failed";
  // The last option for a bit decides: v3.o starts at 7, and ending with v4 marked and v2 unmarked
  // gives 7 + 8 - 2 = 13. Marking a level in a file without the ISA property fails with status 1,
  // as there is no value to edit; under --check the same request is reported as a wanted change
  // with status 2.
  const mark_case cases[] = {
      {"cet64.o", {"--unmark", "shstk"}, 0, "x86 feature IBT|SHSTK -> IBT", one_changed, "",
       {{feature_1, 1}}, "x86 feature: IBT;"},
      {"cet32.o", {"--unmark", "IBT"}, 0, "x86 feature IBT|SHSTK -> SHSTK", one_changed, "",
       {{feature_1, 2}}, "x86 feature: SHSTK;"},
      {"cet64.o", {"--mark", "x86-64-v2"}, 1, "", one_failed, "No x86 ISA needed property to mark x86-64-v2; rebuild with -mneeded, or link with -Wl,-z,x86-64-v2", {},
       "x86 feature: IBT, SHSTK;"},
      {"cet64.o", {"--unmark", "x86-64-v4"}, 0, "", one_unchanged, "", {}, "x86 feature: IBT, SHSTK;"},
      {"cet64.o", {"--mark", "BTI"}, 0, "", one_passed, "", {}, "x86 feature: IBT, SHSTK;"},
      // The x86 feature options do not reach relocatable objects.
      {"cet64.o", {"--disable-x86-feature", "shstk"}, 0, "", one_passed, "", {}, "x86 feature: IBT, SHSTK;"},
      {"v3.o", {"--unmark", "x86-64-v3", "--unmark", "X86-64-V2"}, 0,
       "x86 ISA needed x86-64-baseline|x86-64-v2|x86-64-v3 -> x86-64-baseline", one_changed, "",
       {{isa_needed, 1}}, "x86 ISA needed: x86-64-baseline;"},
      {"v3.o", {"--mark", "x86-64-v3"}, 0, "", one_unchanged, "", {},
       "x86 ISA needed: x86-64-baseline, x86-64-v2, x86-64-v3;"},
      // The last option for a bit wins.
      {"v3.o", {"--unmark", "x86-64-v4", "--mark", "x86-64-v4", "--mark", "x86-64-v2", "--unmark", "x86-64-v2"}, 0,
       "x86 ISA needed x86-64-baseline|x86-64-v2|x86-64-v3 -> x86-64-baseline|x86-64-v3|x86-64-v4", one_changed,
       "", {{isa_needed, 13}}, "x86 ISA needed: x86-64-baseline, x86-64-v3, x86-64-v4;"},
      {"bti.o", {"--unmark", "pac"}, 0, "aarch64 feature BTI|PAC -> BTI", one_changed, "",
       {{aarch64_feature, 1}}, "aarch64 feature: BTI;"},
      {"bti.o", {"--mark", "gcs"}, 0, "aarch64 feature BTI|PAC -> BTI|PAC|GCS", one_changed, "",
       {{aarch64_feature, 7}}, "aarch64 feature: BTI, PAC, <unknown flags: 0x4>;"},
      {"bti.o", {"--mark", "IBT"}, 0, "", one_passed, "", {}, "aarch64 feature: BTI, PAC;"},
      {"bti.o", {"--check", "--mark", "gcs"}, 2, "aarch64 feature BTI|PAC -> BTI|PAC|GCS", one_would, "", {},
       "aarch64 feature: BTI, PAC;"},
      {"bti.o", {"--output-osabi", "FreeBSD", "--unmark", "PAC"}, 0,
       "EI_OSABI none -> FreeBSD, aarch64 feature BTI|PAC -> BTI", one_changed, "", {{aarch64_feature, 1}},
       "aarch64 feature: BTI;", {{7, 9}}},
      {"gcs.o", {"--unmark", "gcs", "--mark", "pac"}, 0, "aarch64 feature BTI|GCS -> BTI|PAC", one_changed, "",
       {{aarch64_feature, 3}}, "aarch64 feature: BTI, PAC;"},
      {"cet64.o", {"--check", "--mark", "x86-64-v2"}, 2, "x86 ISA needed property absent, wanted x86-64-v2; rebuild with -mneeded, or link with -Wl,-z,x86-64-v2",
       one_would, "", {}, "x86 feature: IBT, SHSTK;"},
      {"v4.exe", {"--unmark", "x86-64-v4"}, 0, "x86 ISA needed x86-64-baseline|x86-64-v4 -> x86-64-baseline",
       one_changed, "", {{isa_needed, 1}}, "x86 ISA needed: x86-64-baseline;"},
      {"v2.exe", {"--mark", "x86-64-v3"}, 0, "x86 ISA needed x86-64-baseline|x86-64-v2 -> x86-64-baseline|x86-64-v2|x86-64-v3",
       one_changed, "", {{isa_needed, 7}}, "x86 ISA needed: x86-64-baseline, x86-64-v2, x86-64-v3;"},
      {"cet-v3.exe", {"--unmark", "ibt", "--unmark", "x86-64-v3", "--mark", "x86-64-v2"}, 0,
       "x86 feature IBT|SHSTK -> SHSTK, x86 ISA needed x86-64-baseline|x86-64-v3 -> x86-64-baseline|x86-64-v2",
       one_changed, "", {{feature_1, 2}, {isa_needed, 3}},
       "x86 feature: SHSTK;x86 ISA needed: x86-64-baseline, x86-64-v2;"},
      {"cet32.exe", {"--mark", "lam_u48"}, 0, "x86 feature IBT|SHSTK -> IBT|SHSTK|LAM_U48", one_changed, "",
       {{feature_1, 7}}, "x86 feature: IBT, SHSTK, <unknown flags: 0x4>;"},
      // Lists in the report's form or with commas, and the machine's
      // spelling of the ISA levels; each name applies in order.
      {"cet-v3.exe", {"--unmark", "ibt|x86_64-v3", "--mark", "X86_64-V2"}, 0,
       "x86 feature IBT|SHSTK -> SHSTK, x86 ISA needed x86-64-baseline|x86-64-v3 -> x86-64-baseline|x86-64-v2",
       one_changed, "", {{feature_1, 2}, {isa_needed, 3}},
       "x86 feature: SHSTK;x86 ISA needed: x86-64-baseline, x86-64-v2;"},
      {"v3.o", {"--mark", "x86-64-v4|x86_64-baseline", "--unmark", "x86_64-v4,x86-64-v2"}, 0,
       "x86 ISA needed x86-64-baseline|x86-64-v2|x86-64-v3 -> x86-64-baseline|x86-64-v3", one_changed, "",
       {{isa_needed, 5}}, "x86 ISA needed: x86-64-baseline, x86-64-v3;"},
      {"gcs.o", {"--mark", "pac,BTI"}, 0, "aarch64 feature BTI|GCS -> BTI|PAC|GCS", one_changed, "",
       {{aarch64_feature, 7}}, "aarch64 feature: BTI, PAC, <unknown flags: 0x4>;"},
      {"bti.exe", {"--unmark", "bti"}, 0, "aarch64 feature BTI|PAC -> PAC", one_changed, "",
       {{aarch64_feature, 2}}, "aarch64 feature: PAC;"},
  };
  hqtest::scratch_dir dir;
  for (const mark_case &c : cases) {
    std::string trace = c.fixture;
    for (const std::string &o : c.options)
      trace += " " + o;
    SCOPED_TRACE(trace);
    std::string path = dir / c.fixture;
    hqtest::copy_file(original(c.fixture), path);
    // Read before the tool runs and patched through data_offset, so the comparison does not depend
    // on the tool's own idea of where the data lie.
    bytes expected = hqtest::read_file(path);
    for (const auto &v : c.values)
      hqtest::put_word(expected, data_offset(path, v.first), v.second, 4);
    for (const auto &h : c.header_bytes)
      expected[h.first] = h.second;
    std::vector<std::string> args{"--report"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(path);
    run_result r = hqtest::run_tool(args);
    EXPECT_EQ(r.status, c.status);
    // Both streams are compared whole, so a stray warning or an extra report line fails the case
    // even where the file came out right.
    EXPECT_EQ(r.err, c.message.empty() ? "" : hqtest::tool_error(path + ": " + c.message + "\n"));
    EXPECT_EQ(r.out, (c.line.empty() ? "" : path + ": " + c.line + "\n") + "hexquill: " + c.summary + "\n");
    bytes after = hqtest::read_file(path);
    // Comparing lists of offsets makes a failure show where the bytes differ. The next check has
    // readelf parse the note again, which tests what the bytes mean.
    EXPECT_EQ(hqtest::differing_offsets(after, expected), std::vector<size_t>{});
    EXPECT_EQ(properties_line(path), c.properties);
  }
}

// Where an object lies in an archive: its bytes are found whole.
size_t member_offset(const bytes &archive, const bytes &object)
{
  // std::search gives the first match, so members with equal bytes could not be told apart; the
  // tests below give their members different contents.
  auto at = std::search(archive.begin(), archive.end(), object.begin(), object.end());
  EXPECT_NE(at, archive.end());
  return static_cast<size_t>(at - archive.begin());
}

// The same four objects reach the tool inside a regular archive, then through a thin one. The
// order matters: editing r.a leaves the object files on disk untouched, and the thin half needs
// them unedited to build n.a and t.a.
TEST(ProgramPropertyFiles, ArchivesOfBothArchivers)
{
  struct archiver {
    const char *regular;  // %s: archive, then members
    const char *thin;
  };
  const archiver archivers[] = {{"ar rc", "ar rcT"}, {"llvm-ar rc", "llvm-ar rc --thin"}};
  // v3.o loses v3 (7 to 3) and bti.o loses PAC (3 to 1). cet64.o has neither an ISA property nor
  // LAM_U57, and gcs.o has no PAC, so those two count as already as wanted rather than passed
  // over.
  const std::vector<std::string> options{"--report", "--unmark", "x86-64-v3", "--unmark", "PAC", "--unmark",
                                        "LAM_U57"};
  for (const archiver &a : archivers) {
    SCOPED_TRACE(a.regular);
    hqtest::scratch_dir dir;
    for (const char *name : {"cet64.o", "v3.o", "bti.o", "gcs.o"})
      hqtest::copy_file(original(name), dir / name);
    // The expected edits, made on the standalone objects.
    const std::map<std::string, std::pair<uint32_t, uint32_t>> edits = {
        {"v3.o", {isa_needed, 3}}, {"bti.o", {aarch64_feature, 1}}};
    std::map<std::string, bytes> edited;
    for (const char *name : {"cet64.o", "v3.o", "bti.o", "gcs.o"}) {
      bytes b = hqtest::read_file(dir / name);
      auto e = edits.find(name);
      if (e != edits.end())
        hqtest::put_word(b, data_offset(dir / name, e->second.first), e->second.second, 4);
      // Objects without an entry in edits are stored unchanged, so the later comparisons also show
      // that they were left alone.
      edited[name] = b;
    }
    const std::string lines_v3 = "x86 ISA needed x86-64-baseline|x86-64-v2|x86-64-v3 -> x86-64-baseline|x86-64-v2";
    const std::string lines_bti = "aarch64 feature BTI|PAC -> BTI";

    // Regular: the members' bytes inside the archive change.
    ASSERT_TRUE(hqtest::shell("cd '" + dir.path() + "' && " + a.regular + " r.a cet64.o v3.o bti.o gcs.o"));
    bytes archive = hqtest::read_file(dir / "r.a");
    bytes expected = archive;
    for (const auto &[name, object] : edited) {
      // The object files are still unedited, so their bytes can be found in the archive. The
      // edited copy has the same length, and laying it over the match changes just the property's
      // data.
      size_t at = member_offset(archive, hqtest::read_file(dir / name));
      std::copy(object.begin(), object.end(), expected.begin() + static_cast<long>(at));
    }
    std::vector<std::string> args = options;
    args.push_back(dir / "r.a");
    run_result r = hqtest::run_tool(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // / binds tighter than +, so the path is complete before the member name is added. Lines
    // follow the members' order in the archive; unchanged members are counted without a line of
    // their own.
    EXPECT_EQ(r.out, dir / "r.a" + "(v3.o): " + lines_v3 + "\n" + dir / "r.a" + "(bti.o): " + lines_bti +
                         "\nhexquill: 2 changed, 2 already as wanted, 0 passed over, 0 failed\n");
    EXPECT_EQ(hqtest::differing_offsets(hqtest::read_file(dir / "r.a"), expected), std::vector<size_t>{});

    // Thin, referring into a regular archive (the system archiver; the
    // other takes an archive as a plain member file) or to member files
    // only: the member files change, the thin archive does not.
    bool nests = std::string(a.regular) == "ar rc";
    // n.a is built in both rounds, but the second archiver's t.a lists the object files directly.
    // Either way t.a leads to the same four objects, which is why the counts match the regular
    // run.
    ASSERT_TRUE(hqtest::shell("cd '" + dir.path() + "' && " + a.regular + " n.a cet64.o v3.o && " + a.thin +
                              (nests ? " t.a n.a bti.o gcs.o" : " t.a cet64.o v3.o bti.o gcs.o")));
    bytes nested = hqtest::read_file(dir / "n.a");
    bytes nested_expected = nested;
    size_t v3_at = member_offset(nested, hqtest::read_file(dir / "v3.o"));
    std::copy(edited["v3.o"].begin(), edited["v3.o"].end(), nested_expected.begin() + static_cast<long>(v3_at));
    bytes thin = hqtest::read_file(dir / "t.a");
    args = options;
    args.push_back(dir / "t.a");
    r = hqtest::run_tool(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // A nested archive is named by the path the thin archive resolves.
    std::string v3_name = nests ? dir / "t.a" + "[" + dir / "n.a" + "(v3.o)]" : dir / "t.a" + "[v3.o]";
    EXPECT_EQ(r.out, v3_name + ": " + lines_v3 + "\n" + dir / "t.a" + "[bti.o]: " + lines_bti +
                         "\nhexquill: 2 changed, 2 already as wanted, 0 passed over, 0 failed\n");
    // A thin archive stores no object contents, so an edit to a member has nothing to change in
    // it.
    EXPECT_EQ(hqtest::read_file(dir / "t.a"), thin);
    if (nests)
      EXPECT_EQ(hqtest::differing_offsets(hqtest::read_file(dir / "n.a"), nested_expected), std::vector<size_t>{});
    else
      EXPECT_EQ(hqtest::read_file(dir / "v3.o"), edited["v3.o"]);
    EXPECT_EQ(hqtest::read_file(dir / "bti.o"), edited["bti.o"]);
    EXPECT_EQ(hqtest::read_file(dir / "gcs.o"), edited["gcs.o"]);
    EXPECT_EQ(properties_line(dir / "bti.o"), "aarch64 feature: BTI;");

    // The x86 feature options reach no member: each is passed over.
    args = {"--report", "--enable-x86-feature", "ibt", dir / "t.a"};
    // The four passed over are the objects reached through t.a, those inside n.a included; the
    // nested archive is not counted as a file of its own.
    r = hqtest::run_tool(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hexquill: 0 changed, 0 already as wanted, 4 passed over, 0 failed\n");
  }
}

// A member whose section table is damaged fails alone; the archive's
// other members are still edited.
TEST(ProgramPropertyFiles, DamagedMemberFailsAlone)
{
  hqtest::scratch_dir dir;
  bytes object = hqtest::read_file(original("bti.o"));
  // e_shentsize of a 64-bit object at byte 58.
  bytes damaged = object;
  // This is the low byte of a little-endian field, so the entry size reads 40, that of a 32-bit
  // object, where a 64-bit one has 64.
  damaged[58] = 40;
  hqtest::write_file(dir / "bad.o", damaged);
  hqtest::copy_file(original("bti.o"), dir / "good.o");
  ASSERT_TRUE(hqtest::shell("cd '" + dir.path() + "' && ar rc r.a bad.o good.o"));
  bytes archive = hqtest::read_file(dir / "r.a");
  // bad.o comes first in the archive but differs in byte 58, so the search passes it and lands on
  // good.o.
  size_t good_at = member_offset(archive, object);
  size_t data = data_offset(dir / "good.o", aarch64_feature);
  run_result r = hqtest::run_tool({"--unmark", "pac", dir / "r.a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, hqtest::tool_error(dir / "r.a" + "(bad.o): Invalid section header table\n"));
  // Clearing PAC turns 3 into 1, which changes the low byte of the 4-byte value alone. So exactly
  // one offset differs, and bad.o keeps its bytes.
  EXPECT_EQ(hqtest::differing_offsets(archive, hqtest::read_file(dir / "r.a")), std::vector<size_t>{good_at + data});
}

// The dynamic loader refuses a program whose ISA level the CPU lacks,
// and runs it once the mark is gone.
TEST(ProgramPropertyFiles, LoaderVerdictUnderAnOlderCpu)
{
  if (!hqtest::shell("command -v qemu-x86_64 >/dev/null"))
    GTEST_SKIP() << "qemu-x86_64 is not installed";
  hqtest::scratch_dir dir;
  std::string program = dir / "prog";
  hqtest::copy_file(original("v2.exe"), program);
  ASSERT_TRUE(hqtest::shell("chmod +x '" + program + "'"));
  // Nehalem meets x86-64-v2 but has no AVX, so not v3 or v4. It accepts v2.exe as linked and has
  // to refuse the same program once v4 is marked.
  const std::vector<std::string> older_cpu{"qemu-x86_64", "-cpu", "Nehalem", program};
  run_result before = hqtest::run_program(older_cpu);
  // A control run: without it, a later refusal could come from the emulator or the libraries
  // instead of the mark.
  ASSERT_EQ(before.status, 0) << before.err;

  // The value goes from 1 + 2 = 3 to 3 + 8 = 11. No instruction changes, so what differs in the
  // next run is the loader's check.
  ASSERT_EQ(hqtest::run_tool({"--mark", "x86-64-v4", program}).status, 0);
  run_result marked = hqtest::run_program(older_cpu);
  EXPECT_NE(marked.status, 0);
  EXPECT_NE(marked.err.find("CPU ISA level is lower than required"), std::string::npos) << marked.err;

  ASSERT_EQ(hqtest::run_tool({"--unmark", "x86-64-v4", program}).status, 0);
  // Clearing the bit takes 11 back to 3, and the whole file has to match the original again.
  EXPECT_EQ(hqtest::read_file(program), hqtest::read_file(original("v2.exe")));
  run_result unmarked = hqtest::run_program(older_cpu);
  EXPECT_EQ(unmarked.status, 0) << unmarked.err;

  // And a program the system linker marked x86-64-v4 itself.
  hqtest::copy_file(original("v4.exe"), program);
  run_result linked = hqtest::run_program(older_cpu);
  EXPECT_NE(linked.err.find("CPU ISA level is lower than required"), std::string::npos) << linked.err;
  ASSERT_EQ(hqtest::run_tool({"--unmark", "x86-64-v4", program}).status, 0);
  EXPECT_EQ(hqtest::run_program(older_cpu).status, 0);
}

// The gate for a build that must run on x86-64-v2 machines.
TEST(ProgramPropertyFiles, CheckGateListsWhatNeedsMoreThanV2)
{
  hqtest::scratch_dir dir;
  for (const char *name : {"cet64.o", "v3.o", "bti.o", "v2.exe", "v4.exe"})
    hqtest::copy_file(original(name), dir / name);
  // Under --check, unmarking both levels asks which files hold either of them, and nothing is
  // written.
  run_result r = hqtest::run_tool({"--check", "--unmark", "x86-64-v3", "--unmark", "x86-64-v4", "--ignore-unmatched",
                                   dir / "cet64.o", dir / "v3.o", dir / "bti.o", dir / "v2.exe", dir / "v4.exe"});
  // v3.o and v4.exe would change, hence 2. cet64.o has no ISA property and v2.exe neither of the
  // two levels, so both are as wanted; bti.o is passed over as an AArch64 object. That makes 2 + 2
  // + 1 for the five files.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, dir / "v3.o" +
                       ": x86 ISA needed x86-64-baseline|x86-64-v2|x86-64-v3 -> x86-64-baseline|x86-64-v2\n" +
                       dir / "v4.exe" + ": x86 ISA needed x86-64-baseline|x86-64-v4 -> x86-64-baseline\n" +
                       "hexquill: 2 would change, 2 already as wanted, 1 passed over, 0 failed\n");
  EXPECT_EQ(hqtest::read_file(dir / "v3.o"), hqtest::read_file(original("v3.o")));
}

}  // namespace
