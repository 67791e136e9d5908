// Archives as both archivers on the machine write them (the system `ar` and
// `llvm-ar`), in the modes a user meets: regular with and without a symbol
// index, deterministic or not, long and odd-sized members, several machines
// and both byte orders; thin, with short, nested, relative and absolute
// names; and the formats that keep names in the member data. Every row is
// run twice; each file is checked by bytes, size, time and, for the ELF
// headers in it, by `llvm-readelf -h`.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

using namespace hqtest;

namespace {

const timespec long_ago{1000000000, 123456789};

// What a member file holds: an object for a target triple, that object
// grown to an odd size (odd:<triple>), or text (text:<content>).
struct member {
  std::string path;  // as given to the archiver; a leading "@/" is the other scratch dir
  std::string kind;
};

// A file holding ELF headers that the run reaches: a plain object, or a
// regular archive with elf_headers ELF members.
struct elf_file {
  std::string path;  // relative to the scratch dir, or "@/..."
  size_t elf_headers;
};

struct archive_row {
  const char *archiver;
  std::string flags;
  std::string archive;  // relative to the scratch dir, where the tool runs
  std::vector<member> members;
  // When set, a regular archive "r.a" built first from these members
  // (whose loose files are then removed); name it among the members.
  std::vector<member> inner_members;
  // What the archiver really writes: magic and the first member's name field.
  std::string magic;
  std::string first_name;
  // Expected result.
  int status;
  std::string err;
  std::vector<elf_file> elf_files;
  bool edited;  // every ELF header in elf_files gets the new OSABI, or none does
};

std::string quoted(const std::string &path)
{
  return "'" + path + "'";
}

std::vector<archive_row> archive_rows()
{
  const std::vector<member> two{{"a.o", "x86_64-linux-gnu"}, {"b.o", "i386-linux-gnu"}};
  const std::vector<member> long_names{{"x86_64_member_with_a_long_name.o", "x86_64-linux-gnu"},
                                       {"s.o", "powerpc64-linux-gnu"},
                                       {"i386_member_with_a_long_name.o", "i386-linux-gnu"}};
  // Little- and big-endian, 32- and 64-bit.
  const std::vector<member> machines{
      {"x86_64.o", "x86_64-linux-gnu"},         {"i386.o", "i386-linux-gnu"},
      {"aarch64.o", "aarch64-linux-gnu"},       {"ppc64be.o", "powerpc64-linux-gnu"},
      {"s390x.o", "s390x-linux-gnu"},           {"ppc32be.o", "powerpc-linux-gnu"},
      {"mips32be.o", "mips-linux-gnu"},         {"riscv64.o", "riscv64-linux-gnu"},
      {"arm32.o", "arm-linux-gnueabihf"}};
  const std::vector<member> thin_pair{{"a.o", "x86_64-linux-gnu"},
                                      {"member_with_a_long_name.o", "powerpc64-linux-gnu"}};
  const std::string failed = "Failed to read ELF header\n";

  std::vector<archive_row> rows;
  for (const char *archiver : {"ar", "llvm-ar"}) {
    // Both archivers write a symbol index unless told S.
    for (const char *flags : {"rc", "rcs", "rcD", "rcU"})
      rows.push_back({archiver, flags, "lib.a", two, {}, "!<arch>\n", "/", 0, "", {{"lib.a", 2}}, true});
    rows.push_back({archiver, "rcS", "lib.a", two, {}, "!<arch>\n", "a.o/", 0, "", {{"lib.a", 2}}, true});
    rows.push_back({archiver, "rc", "lib.a", long_names, {}, "!<arch>\n", "/", 0, "", {{"lib.a", 3}}, true});
    // An odd-sized object and an odd-sized text member, each with its pad byte.
    rows.push_back({archiver, "rcS", "lib.a",
                    {{"odd.o", "odd:x86_64-linux-gnu"}, {"notes.txt", "text:abc"}, {"b.o", "s390x-linux-gnu"}},
                    {}, "!<arch>\n", "odd.o/", 1, tool_error("lib.a(notes.txt): " + failed), {{"lib.a", 2}}, true});
    rows.push_back({archiver, "rcs", "lib.a", machines, {}, "!<arch>\n", "/", 0, "", {{"lib.a", 9}}, true});

    // Thin: both archivers write an index here too, and every name goes
    // into the long-name table.
    for (const char *flags : {"rcT", "rcTs"})
      rows.push_back({archiver, flags, "t.a", thin_pair, {}, "!<thin>\n", "/", 0, "",
                      {{"a.o", 1}, {"member_with_a_long_name.o", 1}}, true});
    rows.push_back({archiver, "rcTS", "t.a", thin_pair, {}, "!<thin>\n", "//", 0, "",
                    {{"a.o", 1}, {"member_with_a_long_name.o", 1}}, true});
    // One short name: a long-name table of fewer than 8 bytes.
    rows.push_back({archiver, "rcTS", "t.a", {{"a.o", "x86_64-linux-gnu"}}, {}, "!<thin>\n", "//", 0, "",
                    {{"a.o", 1}}, true});
    rows.push_back({archiver, "rcT", "t.a", {{"a.o", "x86_64-linux-gnu"}}, {}, "!<thin>\n", "/", 0, "",
                    {{"a.o", 1}}, true});
    rows.push_back({archiver, "rcT", "t.a",
                    {{"sub/a.o", "x86_64-linux-gnu"}, {"sub/deeper/b.o", "s390x-linux-gnu"}}, {}, "!<thin>\n", "/",
                    0, "", {{"sub/a.o", 1}, {"sub/deeper/b.o", 1}}, true});
    // The archive in a directory of its own: names relative to it ("../obj/a.o").
    rows.push_back({archiver, "rcT", "lib/t.a", {{"obj/a.o", "i386-linux-gnu"}}, {}, "!<thin>\n", "/", 0, "",
                    {{"obj/a.o", 1}}, true});
    rows.push_back({archiver, "rcT", "t.a", {{"@/abs.o", "x86_64-linux-gnu"}, {"b.o", "aarch64-linux-gnu"}}, {},
                    "!<thin>\n", "/", 0, "", {{"@/abs.o", 1}, {"b.o", 1}}, true});
  }

  // A thin archive naming a regular archive: the system archiver refers to
  // each member inside it ("/0:<offset>"), which the tool edits in place;
  // `llvm-ar` takes the whole archive file as one member, which is not ELF.
  const std::vector<member> inner_pair{{"a.o", "x86_64-linux-gnu"},
                                       {"member_with_a_long_name.o", "powerpc64-linux-gnu"}};
  const std::vector<member> inner_single{{"a.o", "x86_64-linux-gnu"}};
  rows.push_back({"ar", "rcT", "t.a", {{"r.a", ""}}, inner_pair, "!<thin>\n", "/", 0, "", {{"r.a", 2}}, true});
  rows.push_back({"ar", "rcT", "t.a", {{"r.a", ""}}, inner_single, "!<thin>\n", "/", 0, "", {{"r.a", 1}}, true});
  rows.push_back({"ar", "rcTS", "t.a", {{"r.a", ""}}, inner_single, "!<thin>\n", "//", 0, "", {{"r.a", 1}}, true});
  rows.push_back({"llvm-ar", "rcT", "t.a", {{"r.a", ""}}, inner_pair, "!<thin>\n", "//", 1,
                  tool_error("t.a[r.a]: " + failed), {{"r.a", 2}}, false});
  rows.push_back({"llvm-ar", "rcT", "t.a", {{"r.a", ""}}, inner_single, "!<thin>\n", "//", 1,
                  tool_error("t.a[r.a]: " + failed), {{"r.a", 1}}, false});

  // Formats that keep each name at the start of the member data
  // ("#1/<length>"), with a "__.SYMDEF" index unless told S: each object
  // starts after its name, and the index is no member to edit.
  for (const char *format : {"bsd", "darwin"}) {
    std::string flags = std::string("--format=") + format;
    rows.push_back({"llvm-ar", flags + " rc", "lib.a", thin_pair, {}, "!<arch>\n", "#1/12", 0, "", {{"lib.a", 2}},
                    true});
    rows.push_back({"llvm-ar", flags + " rcS", "lib.a", thin_pair, {}, "!<arch>\n", "#1/4", 0, "", {{"lib.a", 2}},
                    true});
    rows.push_back({"llvm-ar", flags + " rcS", "lib.a",
                    {{"odd.o", "odd:x86_64-linux-gnu"}, {"notes.txt", "text:abc"}, {"b.o", "s390x-linux-gnu"}}, {},
                    "!<arch>\n", "#1/12", 1, tool_error("lib.a(notes.txt): " + failed), {{"lib.a", 2}}, true});
  }
  return rows;
}

std::string row_name(const archive_row &row)
{
  std::string name = std::string(row.archiver) + " " + row.flags + " " + row.archive;
  for (const member &m : row.members)
    name += " " + m.path;
  if (!row.inner_members.empty()) {
    name += " (r.a:";
    for (const member &m : row.inner_members)
      name += " " + m.path;
    name += ")";
  }
  return name;
}

class fixture_dirs {
public:
  std::string resolve(const std::string &path) const
  {
    return path.rfind("@/", 0) == 0 ? elsewhere / path.substr(2) : here / path;
  }
  std::string argument(const std::string &path) const
  {
    return path.rfind("@/", 0) == 0 ? elsewhere / path.substr(2) : path;
  }

  scratch_dir here;
  scratch_dir elsewhere;
};

void make_member(const fixture_dirs &dirs, const member &m)
{
  std::string path = dirs.resolve(m.path);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (m.kind.rfind("text:", 0) == 0) {
    write_text(path, m.kind.substr(5));
  } else if (m.kind.rfind("odd:", 0) == 0) {
    bytes object = read_file(sample_object(m.kind.substr(4)));
    object.push_back(0);
    if (object.size() % 2 == 0)
      object.push_back(0);
    write_file(path, object);
  } else if (!m.kind.empty()) {
    copy_file(sample_object(m.kind), path);
  }
}

std::string member_list(const fixture_dirs &dirs, const std::vector<member> &members)
{
  std::string list;
  for (const member &m : members) {
    list += " '";
    list += dirs.argument(m.path);
    list += "'";
  }
  return list;
}

// Every file in both scratch dirs, by its name in a row ("@/" for the other).
std::map<std::string, bytes> all_files(const fixture_dirs &dirs)
{
  std::map<std::string, bytes> files;
  for (const auto &[root, prefix] : {std::pair{dirs.here.path(), std::string()},
                                     std::pair{dirs.elsewhere.path(), std::string("@/")}})
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.is_regular_file())
        files[prefix + std::filesystem::relative(entry.path(), root).string()] = read_file(entry.path());
  return files;
}

void set_all_times(const fixture_dirs &dirs, const std::map<std::string, bytes> &files)
{
  for (const auto &entry : files)
    set_modification_time(dirs.resolve(entry.first), long_ago);
}

bool is_regular_archive(const bytes &data)
{
  return std::string(data.begin(), data.begin() + static_cast<long>(std::min<size_t>(8, data.size()))) ==
         "!<arch>\n";
}

// The OS/ABI that the independent reader shows for each ELF header in the file.
void expect_osabi(const fixture_dirs &dirs, const elf_file &file, const std::string &value)
{
  std::map<std::string, std::string> osabi = osabi_by_member(dirs.resolve(file.path));
  EXPECT_EQ(osabi.size(), file.elf_headers) << file.path;
  for (const auto &[name, shown] : osabi)
    EXPECT_EQ(shown, value) << name;
}

TEST(real_archive, every_row_edits_exactly_the_elf_headers_it_should)
{
  for (const archive_row &row : archive_rows()) {
    SCOPED_TRACE(row_name(row));
    fixture_dirs dirs;
    std::string cd = "cd " + quoted(dirs.here.path()) + " && ";
    if (!row.inner_members.empty()) {
      for (const member &m : row.inner_members)
        make_member(dirs, m);
      ASSERT_TRUE(shell(cd + row.archiver + " rc r.a" + member_list(dirs, row.inner_members) + " && rm" +
                        member_list(dirs, row.inner_members)));
    }
    for (const member &m : row.members)
      make_member(dirs, m);
    std::filesystem::create_directories(std::filesystem::path(dirs.here / row.archive).parent_path());
    ASSERT_TRUE(shell(cd + row.archiver + " " + row.flags + " " + quoted(row.archive) +
                      member_list(dirs, row.members)))
        << "the archiver refused this mode";

    bytes archive = read_file(dirs.here / row.archive);
    ASSERT_GE(archive.size(), 24u);
    EXPECT_EQ(std::string(archive.begin(), archive.begin() + 8), row.magic);
    std::string name_field(archive.begin() + 8, archive.begin() + 24);
    EXPECT_EQ(name_field.substr(0, name_field.find_last_not_of(' ') + 1), row.first_name);
    for (const elf_file &file : row.elf_files)
      expect_osabi(dirs, file, "UNIX - System V");

    std::map<std::string, bytes> before = all_files(dirs);
    std::map<std::string, std::vector<size_t>> expected;  // changed offsets per file
    for (const elf_file &file : row.elf_files) {
      const bytes &data = before[file.path];
      std::vector<size_t> headers = is_regular_archive(data) ? elf_osabi_offsets(data) : std::vector<size_t>{7};
      if (row.edited) {
        ASSERT_EQ(headers.size(), file.elf_headers) << file.path;
        expected[file.path] = headers;
      }
    }

    set_all_times(dirs, before);
    run_options here;
    here.cwd = dirs.here.path();
    run_result first = run_tool({"--output-osabi", "FreeBSD", row.archive}, here);
    EXPECT_EQ(first.status, row.status);
    EXPECT_EQ(first.err, row.err);
    EXPECT_EQ(first.out, "");
    std::map<std::string, bytes> after = all_files(dirs);
    ASSERT_EQ(after.size(), before.size());
    for (const auto &[path, data] : before) {
      SCOPED_TRACE(path);
      const bytes &now = after[path];
      EXPECT_EQ(now.size(), data.size());
      std::vector<size_t> offsets = expected.count(path) != 0 ? expected[path] : std::vector<size_t>{};
      EXPECT_EQ(differing_offsets(data, now), offsets);
      for (size_t offset : offsets)
        EXPECT_EQ(now[offset], 9) << "at " << offset;
      if (offsets.empty()) {
        timespec when = modification_time(dirs.resolve(path));
        EXPECT_TRUE(when.tv_sec == long_ago.tv_sec && when.tv_nsec == long_ago.tv_nsec) << "written to";
      }
    }
    for (const elf_file &file : row.elf_files)
      expect_osabi(dirs, file, row.edited ? "UNIX - FreeBSD" : "UNIX - System V");

    // The same command again: the same report, and not one file written.
    set_all_times(dirs, after);
    run_result second = run_tool({"--output-osabi", "FreeBSD", row.archive}, here);
    EXPECT_EQ(second.status, row.status);
    EXPECT_EQ(second.err, row.err);
    EXPECT_EQ(all_files(dirs), after);
    for (const auto &entry : after) {
      timespec when = modification_time(dirs.resolve(entry.first));
      EXPECT_TRUE(when.tv_sec == long_ago.tv_sec && when.tv_nsec == long_ago.tv_nsec)
          << entry.first << " written to by the second run";
    }
  }
}

}  // namespace
