// An object that fails after part of its edit was written: the ELF header
// goes out first, then the property write is refused (a note damaged after
// the header was planned, or a file-size limit that the header write stays
// under and the property write does not). The file keeps the header change
// and nothing else, and the reports list what was written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

#include "elf_image.h"
#include "harness.h"

namespace {

using hqtest::bytes;

// A static CET executable as the system compiler and linker build it; the
// x86 feature mask holds IBT|SHSTK.
struct cet_fixture {
  const char *target;
  bool is_64bit;
  const char *machine_json;  // the report's "machine" value
};

const cet_fixture fixtures[] = {
    {"x86_64-linux-gnu", true, R"({"value": 62, "name": "x86_64"})"},
    {"i386-linux-gnu", false, R"({"value": 3, "name": "i386"})"},
};

// Built once per process; callers edit copies.
const std::string &cet_executable(const cet_fixture &f)
{
  static std::map<std::string, std::string> built;
  auto it = built.find(f.target);
  if (it != built.end())
    return it->second;
  std::string source = hqtest::fixture_dir() / "start.c";
  hqtest::write_text(source, "void _start(void) { for (;;) ; }\n");
  std::string out = hqtest::fixture_dir() / (std::string(f.target) + "-cet");
  std::string command = std::string("clang --target=") + f.target +
                        " -Os -fcf-protection=full -nostdlib -static -fuse-ld=lld -Wl,-z,force-ibt -Wl,-z,shstk"
                        " -Wl,-e,_start -Wl,--build-id=none '" + source + "' -o '" + out + "'";
  if (!hqtest::shell(command)) {
    fprintf(stderr, "fixture build failed: %s\n", command.c_str());
    abort();
  }
  return built.emplace(f.target, out).first->second;
}

// The file offset of the PT_NOTE segment, read here from the program
// headers.
uint64_t note_offset(const bytes &image, bool is_64bit)
{
  uint64_t phoff = hqtest::word_at(image, is_64bit ? 0x20 : 0x1c, is_64bit ? 8 : 4);
  uint64_t entsize = hqtest::word_at(image, is_64bit ? 0x36 : 0x2a, 2);
  uint64_t count = hqtest::word_at(image, is_64bit ? 0x38 : 0x2c, 2);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t entry = phoff + i * entsize;
    if (hqtest::word_at(image, entry, 4) == 4)
      return hqtest::word_at(image, entry + (is_64bit ? 8 : 4), is_64bit ? 8 : 4);
  }
  return 0;
}

// The one note of the segment holds the one x86 feature property: the
// note's header and "GNU", then the property's type and size, then the mask.
uint64_t mask_offset(const bytes &image, bool is_64bit)
{
  uint64_t note = note_offset(image, is_64bit);
  EXPECT_NE(note, 0u);
  EXPECT_EQ(hqtest::word_at(image, note + 16, 4), 0xc0000002u);
  EXPECT_EQ(hqtest::word_at(image, note + 24, 4), 3u);  // IBT|SHSTK
  return note + 24;
}

enum class refusal {
  damaged_note,  // the note's descsz runs past its segment
  size_limit,    // RLIMIT_FSIZE at the mask: the header is below it
};

struct failure_case {
  const char *name;
  std::vector<std::string> options;
  refusal how;
  const char *message;  // after "PATH: "
};

const failure_case cases[] = {
    {"damaged note, x86 feature options", {"--output-osabi", "linux", "--disable-x86-feature", "shstk"},
     refusal::damaged_note, "Invalid PT_NOTE segment"},
    {"size limit, x86 feature options", {"--output-osabi", "linux", "--disable-x86-feature", "shstk"},
     refusal::size_limit, "Failed to update x86 feature property: File too large"},
    {"size limit, --unmark", {"--output-osabi", "linux", "--unmark", "SHSTK"}, refusal::size_limit,
     "Failed to update x86 feature property: File too large"},
};

// A copy of the fixture, damaged as the case asks; its limit (0: none).
rlim_t prepare(const failure_case &c, const cet_fixture &f, const std::string &path)
{
  bytes image = hqtest::read_file(cet_executable(f));
  uint64_t mask = mask_offset(image, f.is_64bit);
  rlim_t limit = 0;
  if (c.how == refusal::damaged_note)
    hqtest::put_word(image, note_offset(image, f.is_64bit) + 4, 0x100, 4);
  else
    limit = static_cast<rlim_t>(mask);
  hqtest::write_file(path, image);
  return limit;
}

hqtest::run_result run_with_limit(std::vector<std::string> args, const std::string &path, rlim_t limit)
{
  args.push_back(path);
  hqtest::run_options options;
  if (limit != 0)
    options.in_child = [limit] {
      // A refused write is then EFBIG, not the signal.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {limit, limit};
      setrlimit(RLIMIT_FSIZE, &rl);
    };
  return hqtest::run_tool(args, options);
}

const char failed_tally[] = "hexquill: 0 changed, 0 already as wanted, 0 passed over, 1 failed\n";

// Status 1, the message, and only EI_OSABI (byte 7) changed, to Linux (3).
void expect_header_alone_written(const hqtest::run_result &r, const bytes &before, const std::string &path,
                                 const failure_case &c)
{
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, hqtest::tool_error(path + ": " + c.message + "\n"));
  bytes after = hqtest::read_file(path);
  EXPECT_EQ(hqtest::differing_offsets(before, after), std::vector<size_t>{7});
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[7], 3);
}

// The JSON report's object line: the header as read, the written change
// alone under "changes", and the message.
std::string json_lines(const std::string &path, const cet_fixture &f, const failure_case &c)
{
  return R"({"file": ")" + path + R"(", "outcome": "failed", "machine": )" + f.machine_json +
         R"(, "type": {"value": 2, "name": "exec"}, "osabi": {"value": 0, "name": "none"})"
         R"(, "abiversion": 0, "changes": [{"field": "EI_OSABI", "old": 0, "new": 3,)"
         R"( "old_text": "none", "new_text": "Linux", "offset": 7, "size": 1}], "message": ")" +
         path + ": " + c.message + "\"}\n" +
         R"({"summary": {"changed": 0, "already as wanted": 0, "passed over": 0, "failed": 1},)"
         R"( "status": 1})" "\n";
}

// Each case on a fresh copy, with a report option given first: status,
// message and bytes, and what standard output shows.
void expect_failed_after_write(const cet_fixture &f, const failure_case &c, const std::string &path,
                               const std::vector<std::string> &report, const std::string &out)
{
  rlim_t limit = prepare(c, f, path);
  bytes before = hqtest::read_file(path);
  std::vector<std::string> args(report);
  args.insert(args.end(), c.options.begin(), c.options.end());
  hqtest::run_result r = run_with_limit(args, path, limit);
  expect_header_alone_written(r, before, path, c);
  EXPECT_EQ(r.out, out);
}

TEST(FailedAfterWrite, HeaderWrittenThenPropertyRefused)
{
  hqtest::scratch_dir dir;
  std::string path = dir / "x";
  for (const cet_fixture &f : fixtures)
    for (const failure_case &c : cases) {
      SCOPED_TRACE(std::string(f.target) + ": " + c.name);
      expect_failed_after_write(f, c, path, {"--report"},
                                path + ": failed after writing EI_OSABI none -> Linux\n" + failed_tally);
      expect_failed_after_write(f, c, path, {"--report=json"}, json_lines(path, f, c));
      // Without a report: the same bytes and message, nothing on standard output.
      expect_failed_after_write(f, c, path, {}, "");
    }
}

// The limit above the mask lets the whole edit through: the limit itself
// refuses nothing that lies under it.
TEST(FailedAfterWrite, LimitPastThePropertyLetsItThrough)
{
  hqtest::scratch_dir dir;
  for (const cet_fixture &f : fixtures) {
    SCOPED_TRACE(f.target);
    std::string path = dir / "x";
    bytes image = hqtest::read_file(cet_executable(f));
    uint64_t mask = mask_offset(image, f.is_64bit);
    hqtest::write_file(path, image);
    hqtest::run_result r =
        run_with_limit({"--output-osabi", "linux", "--disable-x86-feature", "shstk"}, path, mask + 4);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    bytes after = hqtest::read_file(path);
    EXPECT_EQ(hqtest::differing_offsets(image, after), (std::vector<size_t>{7, static_cast<size_t>(mask)}));
    EXPECT_EQ(hqtest::word_at(after, mask, 4), 1u);  // IBT
  }
}

}  // namespace
