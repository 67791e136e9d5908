// --deterministic over archives both archivers wrote without their
// deterministic mode: afterwards each is, byte for byte, what the same
// archiver writes in that mode from the same members in the same order.
// Regular and thin archives, long names, the 64-bit symbol index, names kept
// in the member data (--format=bsd and darwin), text and
// odd-sized members, a thin archive's references into a regular archive,
// and the machine's own libc.a re-archived. The members belong to another
// owner and group, one with mode 640, so every field has something to set.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

using namespace hqtest;

namespace {

std::string shell_word(const std::string &path)
{
  return "'" + path + "'";
}

struct determinism_row {
  const char *what;
  std::string build;   // shell commands run in a directory of members; {M} is U or D
  std::vector<std::string> archives;  // to edit and compare, in that directory
  std::string args;    // the file arguments, in that directory
};

// The members, the same in both directories: two objects with long names,
// one short, an odd-sized text file and an even one.
void write_members(const std::string &dir)
{
  copy_file(sample_object("x86_64-linux-gnu"), dir + "/x86_64_object_with_a_long_name.o");
  copy_file(sample_object("i386-linux-gnu"), dir + "/short.o");
  copy_file(sample_object("powerpc64-linux-gnu"), dir + "/big_endian_object_long_name.o");
  write_text(dir + "/odd.txt", "an odd note");
  write_text(dir + "/even.txt", "even");
  // Owned by someone else where the test may say so: ar U stores the owner.
  std::string owner = geteuid() == 0 ? "chown 1234:5678 * && " : "";
  ASSERT_TRUE(shell("cd " + shell_word(dir) + " && " + owner + "chmod 640 short.o"));
}

const char members[] = "x86_64_object_with_a_long_name.o odd.txt short.o even.txt big_endian_object_long_name.o";
const char objects[] = "x86_64_object_with_a_long_name.o short.o big_endian_object_long_name.o";

std::vector<determinism_row> rows()
{
  std::string m = members;
  return {
      {"ar, regular", "ar rcs{M} lib.a " + m, {"lib.a"}, "lib.a"},
      {"ar, no symbol index", "ar rcS{M} lib.a " + m, {"lib.a"}, "lib.a"},
      {"llvm-ar, regular", "llvm-ar rcs{M} lib.a " + m, {"lib.a"}, "lib.a"},
      {"llvm-ar, 64-bit symbol index", "SYM64_THRESHOLD=0 llvm-ar rcs{M} lib.a " + m, {"lib.a"}, "lib.a"},
      // Names kept in the member data ("#1/<length>") and a "__.SYMDEF" index.
      {"llvm-ar --format=bsd", "llvm-ar --format=bsd rcs{M} lib.a " + m, {"lib.a"}, "lib.a"},
      {"llvm-ar --format=bsd, no symbol index", "llvm-ar --format=bsd rcS{M} lib.a " + m, {"lib.a"}, "lib.a"},
      {"llvm-ar --format=darwin", "llvm-ar --format=darwin rcs{M} lib.a " + m, {"lib.a"}, "lib.a"},
      {"ar, thin", "ar rcsT{M} thin.a " + m, {"thin.a"}, "thin.a"},
      {"llvm-ar, thin", "llvm-ar rcsT{M} thin.a " + m, {"thin.a"}, "thin.a"},
      // The references reach every member of r.a, and its index and table.
      {"ar, thin into regular", "ar rcs{M} r.a " + std::string(objects) + " && ar rcsT{M} thin.a odd.txt r.a even.txt",
       {"thin.a", "r.a"}, "thin.a"},
      // Both given: r.a's headers are set once, the second run finds them done.
      {"ar, thin into regular, both given",
       "ar rcs{M} r.a " + std::string(objects) + " && ar rcsT{M} thin.a odd.txt r.a", {"thin.a", "r.a"},
       "thin.a r.a"},
  };
}

std::string with_mode(std::string build, char mode)
{
  for (size_t at; (at = build.find("{M}")) != std::string::npos;)
    build.replace(at, 3, 1, mode);
  return build;
}

// Each byte that differs lies in the date, owner, group or mode of a
// header: at 16 to 47 from an offset where a header starts. header_starts
// lists them.
void expect_only_header_fields(const bytes &before, const bytes &after, const std::vector<size_t> &header_starts,
                               const std::string &what)
{
  ASSERT_EQ(before.size(), after.size()) << what;
  for (size_t at : differing_offsets(before, after)) {
    bool in_field = false;
    for (size_t start : header_starts)
      in_field = in_field || (at >= start + 16 && at < start + 48);
    EXPECT_TRUE(in_field) << what << ": byte " << at << " changed";
  }
}

// Where the headers of a regular or thin archive start, as its sizes say.
std::vector<size_t> header_starts(const bytes &archive)
{
  std::vector<size_t> starts;
  bool thin = std::string(archive.begin(), archive.begin() + 8) == "!<thin>\n";
  size_t at = 8;
  while (at + 60 <= archive.size()) {
    starts.push_back(at);
    std::string name(archive.begin() + static_cast<long>(at), archive.begin() + static_cast<long>(at) + 16);
    uint64_t size = std::stoull(std::string(archive.begin() + static_cast<long>(at) + 48,
                                            archive.begin() + static_cast<long>(at) + 58));
    bool special = name.rfind("/ ", 0) == 0 || name.rfind("// ", 0) == 0 || name.rfind("/SYM64/ ", 0) == 0;
    at += 60 + (thin && !special ? 0 : size + (size & 1));
  }
  return starts;
}

TEST(deterministic_archives, equal_byte_for_byte_to_the_archivers_deterministic_mode)
{
  for (const determinism_row &row : rows()) {
    SCOPED_TRACE(row.what);
    scratch_dir dir;
    std::string kept = dir / "U", wanted = dir / "D";
    ASSERT_TRUE(shell("mkdir " + shell_word(kept) + " " + shell_word(wanted)));
    write_members(kept);
    write_members(wanted);
    ASSERT_TRUE(shell("cd " + shell_word(kept) + " && " + with_mode(row.build, 'U')));
    ASSERT_TRUE(shell("cd " + shell_word(wanted) + " && " + with_mode(row.build, 'D')));
    std::vector<bytes> before;
    for (const std::string &archive : row.archives) {
      before.push_back(read_file(kept + "/" + archive));
      ASSERT_NE(before.back(), read_file(wanted + "/" + archive)) << archive << ": nothing to set";
    }

    std::vector<std::string> args = {"--check", "--deterministic"};
    std::string files = row.args;
    for (size_t at; !files.empty(); files.erase(0, at == std::string::npos ? files.size() : at + 1)) {
      at = files.find(' ');
      args.push_back(files.substr(0, at));
    }
    run_options here;
    here.cwd = kept;
    run_result check = run_tool(args, here);
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.err, "");
    for (size_t i = 0; i < row.archives.size(); ++i)
      EXPECT_EQ(read_file(kept + "/" + row.archives[i]), before[i]) << "--check wrote " << row.archives[i];

    args.erase(args.begin());
    run_result edit = run_tool(args, here);
    EXPECT_EQ(edit.status, 0);
    EXPECT_EQ(edit.err, "");
    EXPECT_EQ(edit.out, "");
    for (size_t i = 0; i < row.archives.size(); ++i) {
      const std::string &archive = row.archives[i];
      bytes after = read_file(kept + "/" + archive);
      EXPECT_EQ(after, read_file(wanted + "/" + archive)) << archive << " differs from the deterministic one";
      expect_only_header_fields(before[i], after, header_starts(before[i]), archive);
    }
    // Nothing is left to set.
    args.insert(args.begin(), "--check");
    run_result again = run_tool(args, here);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.err, "");
  }
}

// The report of a regular archive: the symbol index's line, then each
// member's with the fields that differ, in header order; the mode in octal.
TEST(deterministic_archives, the_report_names_each_header_and_its_fields)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs to give the members another owner";
  scratch_dir dir;
  write_members(dir.path());
  ASSERT_TRUE(shell("cd " + shell_word(dir.path()) + " && touch -d @1797297468 * && ar rcsU lib.a short.o odd.txt"));
  // The index's date is the time of the run: set it to a known one.
  bytes archive = read_file(dir / "lib.a");
  std::string date = "1797297400  ";
  std::copy(date.begin(), date.end(), archive.begin() + 8 + 16);
  write_file(dir / "lib.a", archive);
  run_options here;
  here.cwd = dir.path();
  run_result r = run_tool({"--check", "--deterministic", "lib.a"}, here);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "lib.a(/): ar_date 1797297400 -> 0\n"
                   "lib.a(short.o): ar_date 1797297468 -> 0, ar_uid 1234 -> 0, ar_gid 5678 -> 0, "
                   "ar_mode 100640 -> 644\n"
                   "lib.a(odd.txt): ar_date 1797297468 -> 0, ar_uid 1234 -> 0, ar_gid 5678 -> 0, "
                   "ar_mode 100644 -> 644\n"
                   "hexquill: 3 would change, 0 already as wanted, 0 passed over, 0 failed\n");
  // With an ELF edit in the same run: one line and one count per member.
  r = run_tool({"--check", "--deterministic", "--ignore-unmatched", "--output-osabi", "FreeBSD", "lib.a"}, here);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "lib.a(/): ar_date 1797297400 -> 0\n"
                   "lib.a(short.o): ar_date 1797297468 -> 0, ar_uid 1234 -> 0, ar_gid 5678 -> 0, "
                   "ar_mode 100640 -> 644, EI_OSABI none -> FreeBSD\n"
                   "lib.a(odd.txt): ar_date 1797297468 -> 0, ar_uid 1234 -> 0, ar_gid 5678 -> 0, "
                   "ar_mode 100644 -> 644\n"
                   "hexquill: 3 would change, 0 already as wanted, 0 passed over, 0 failed\n");
  EXPECT_EQ(read_file(dir / "lib.a"), archive);

  // The same members kept with their names in the data: the index is named
  // as the archive names it, and gets the index's mode, as the archivers'
  // deterministic mode writes it, whatever mode it was given.
  ASSERT_TRUE(shell("cd " + shell_word(dir.path()) + " && llvm-ar --format=bsd rcsU bsd.a short.o odd.txt"));
  bytes bsd = read_file(dir / "bsd.a");
  std::string mode = "644     ";
  std::copy(date.begin(), date.end(), bsd.begin() + 8 + 16);
  std::copy(mode.begin(), mode.end(), bsd.begin() + 8 + 40);
  write_file(dir / "bsd.a", bsd);
  r = run_tool({"--check", "--deterministic", "bsd.a"}, here);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  // This archiver keeps the permission bits of the mode alone.
  EXPECT_EQ(r.out, "bsd.a(__.SYMDEF): ar_date 1797297400 -> 0, ar_mode 644 -> 0\n"
                   "bsd.a(short.o): ar_date 1797297468 -> 0, ar_uid 1234 -> 0, ar_gid 5678 -> 0, "
                   "ar_mode 640 -> 644\n"
                   "bsd.a(odd.txt): ar_date 1797297468 -> 0, ar_uid 1234 -> 0, ar_gid 5678 -> 0\n"
                   "hexquill: 3 would change, 0 already as wanted, 0 passed over, 0 failed\n");
  EXPECT_EQ(read_file(dir / "bsd.a"), bsd);
}

// Damaged fields: the header is left as it is, with a message and status
// 1; the other headers are still set.
TEST(deterministic_archives, a_field_not_in_the_archivers_form_is_left_alone)
{
  struct damage {
    const char *what;
    size_t at;  // from the member's header
    std::string bytes;
    std::string message;
  };
  const std::vector<damage> damages = {
      {"date with a letter", 16, "17x", "ar_date is not a decimal number as archivers write it: '17x         '"},
      {"owner full of spaces", 28, "      ", "ar_uid is not a decimal number as archivers write it: '      '"},
      {"group with a sign", 34, "-1", "ar_gid is not a decimal number as archivers write it: '-1    '"},
      {"mode not octal", 40, "100648", "ar_mode is not an octal number as archivers write it: '100648  '"},
      {"mode with a NUL", 41, std::string(1, '\0'), "ar_mode is not an octal number as archivers write it: '6\\0004     '"},
  };
  for (const damage &d : damages) {
    SCOPED_TRACE(d.what);
    scratch_dir dir;
    write_members(dir.path());
    ASSERT_TRUE(shell("cd " + shell_word(dir.path()) + " && ar rcSD lib.a short.o odd.txt && ar rcSD want.a short.o odd.txt"));
    bytes archive = read_file(dir / "lib.a");
    // odd.txt's header follows short.o's data.
    std::vector<size_t> starts = header_starts(archive);
    ASSERT_EQ(starts.size(), 2u);
    // The second member gets a date to set, the first the damage.
    std::string date = "99";
    std::copy(date.begin(), date.end(), archive.begin() + static_cast<long>(starts[1]) + 16);
    std::copy(d.bytes.begin(), d.bytes.end(), archive.begin() + static_cast<long>(starts[0] + d.at));
    write_file(dir / "lib.a", archive);
    run_options here;
    here.cwd = dir.path();
    run_result r = run_tool({"--report", "--deterministic", "lib.a"}, here);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, tool_error("lib.a(short.o): " + d.message + "\n"));
    EXPECT_EQ(r.out, "lib.a(odd.txt): ar_date 99 -> 0\n"
                     "hexquill: 1 changed, 0 already as wanted, 0 passed over, 1 failed\n");
    bytes after = read_file(dir / "lib.a");
    std::vector<size_t> changed = differing_offsets(archive, after);
    EXPECT_EQ(changed, (std::vector<size_t>{starts[1] + 16, starts[1] + 17}));
  }
}

// A plain object has no member headers: refused under --deterministic
// alone, passed over under --ignore-unmatched, and left to the other edits.
TEST(deterministic_archives, a_plain_object_alone_is_refused_or_passed_over)
{
  scratch_dir dir;
  std::string object = copy_sample(dir, "x86_64-linux-gnu");
  bytes before = read_file(object);
  run_result r = run_tool({"--deterministic", object});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error(object + ": Not an archive: --deterministic sets only archive member headers\n"));
  r = run_tool({"--report", "--deterministic", "--ignore-unmatched", object});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "hexquill: 0 changed, 0 already as wanted, 1 passed over, 0 failed\n");
  EXPECT_EQ(read_file(object), before);
  r = run_tool({"--check", "--deterministic", "--output-osabi", "FreeBSD", object});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, object + ": EI_OSABI none -> FreeBSD\n"
                            "hexquill: 1 would change, 0 already as wanted, 0 passed over, 0 failed\n");
}

// A thin archive is only read for its members' objects, so one that cannot
// be written is read all the same; under --deterministic its own headers
// are written, so it is refused as any file that cannot be, and --check
// still reads it.
TEST(deterministic_archives, a_thin_archive_that_cannot_be_written_is_refused)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a file system needs root; CI runs as root";
  scratch_dir dir;
  std::string ro = dir / "ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  ASSERT_EQ(mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=4m"), 0);
  copy_sample(dir, "x86_64-linux-gnu", "ro/x.o");
  bool built = shell("cd " + shell_word(ro) + " && ar rcTU thin.a x.o");
  bool sealed = mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  run_options here;
  here.cwd = ro;
  run_result edit = run_tool({"--deterministic", "thin.a"}, here);
  run_result check = run_tool({"--check", "--deterministic", "thin.a"}, here);
  umount(ro.c_str());
  ASSERT_TRUE(built);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(edit.status, 1);
  EXPECT_EQ(edit.err, tool_error("Input file 'thin.a' is not readable\n"));
  EXPECT_EQ(edit.out, "");
  EXPECT_EQ(check.status, 2);
  EXPECT_EQ(check.err, "");
  EXPECT_NE(check.out.find("thin.a[x.o]: ar_date "), std::string::npos) << check.out;
}

// The machine's C library, re-archived by ar with U in its own order, is
// then the archive ar D writes from the same members.
TEST(deterministic_archives, the_c_library_re_archived)
{
  const std::string libc = "/usr/lib/x86_64-linux-gnu/libc.a";
  if (!file_exists(libc))
    GTEST_SKIP() << "no " << libc;
  scratch_dir dir;
  std::string d = shell_word(dir.path());
  ASSERT_TRUE(shell("cd " + d + " && mkdir x && cd x && ar x " + shell_word(libc) + " && ar t " + shell_word(libc) +
                    " > ../order && xargs ar rcsU ../u.a < ../order && xargs ar rcsD ../d.a < ../order"));
  bytes before = read_file(dir / "u.a");
  run_result r = run_tool({"--deterministic", dir / "u.a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  bytes after = read_file(dir / "u.a");
  EXPECT_TRUE(after == read_file(dir / "d.a")) << "differs from ar D's";
  expect_only_header_fields(before, after, header_starts(before), "libc.a");
}

}  // namespace
