// Archives as the tool meets them: real archives made by the archiver
// (regular, without index, thin, thin references into a regular archive),
// then damaged archives written byte by byte. Each run is checked by exit
// status, exact diagnostics, and the exact bytes that changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "harness.h"

using namespace hqtest;

namespace {

constexpr unsigned char freebsd = 9;

bytes to_bytes(const std::string &text)
{
  return bytes(text.begin(), text.end());
}

bytes &operator<<(bytes &out, const bytes &more)
{
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

bytes header_bytes(const std::string &name, const std::string &size, const std::string &fmag = "`\n")
{
  return to_bytes(ar_header(name, size, fmag));
}

// Header, data and the pad byte after odd-sized data.
bytes ar_member(const std::string &name, const bytes &data)
{
  bytes out = header_bytes(name, std::to_string(data.size()));
  out << data;
  if (data.size() % 2 != 0)
    out.push_back('\n');
  return out;
}

void expect_osabi_set_at(const bytes &before, const bytes &after, const std::vector<size_t> &offsets)
{
  EXPECT_EQ(differing_offsets(before, after), offsets);
  for (size_t offset : offsets) {
    ASSERT_LT(offset, after.size());
    EXPECT_EQ(after[offset], freebsd) << "at " << offset;
  }
}

std::string shell_quoted(const std::string &path)
{
  return "'" + path + "'";
}

run_options in(const scratch_dir &dir)
{
  run_options options;
  options.cwd = dir.path();
  return options;
}

// Three real objects: two little-endian classes and one big-endian.
struct object_set {
  std::string x86_64 = sample_object("x86_64-linux-gnu");
  std::string i386 = sample_object("i386-linux-gnu");
  std::string big_endian = sample_object("powerpc64-linux-gnu");
};

class real_regular_archive : public testing::TestWithParam<const char *> {};

// Long names (long-name table), a 3-byte text member (odd size, pad byte)
// between objects, with and without a symbol index.
TEST_P(real_regular_archive, every_elf_member_gets_the_new_osabi_and_nothing_else_changes)
{
  scratch_dir dir;
  object_set objects;
  copy_file(objects.x86_64, dir / "x86_64_object_with_a_long_name.o");
  copy_file(objects.i386, dir / "short32.o");
  copy_file(objects.big_endian, dir / "big_endian_object_long_name.o");
  write_text(dir / "notes.txt", "abc");
  ASSERT_TRUE(shell("cd " + shell_quoted(dir.path()) + " && ar " + GetParam() +
                    " lib.a x86_64_object_with_a_long_name.o notes.txt short32.o "
                    "big_endian_object_long_name.o"));
  bytes before = read_file(dir / "lib.a");
  std::vector<size_t> expected = elf_osabi_offsets(before);
  ASSERT_EQ(expected.size(), 3u);

  run_result r = run_tool({"--output-osabi", "FreeBSD", "lib.a"}, in(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error("lib.a(notes.txt): Failed to read ELF header\n"));
  EXPECT_EQ(r.out, "");
  expect_osabi_set_at(before, read_file(dir / "lib.a"), expected);

  std::map<std::string, std::string> osabi = osabi_by_member(dir / "lib.a");
  for (const char *member :
       {"x86_64_object_with_a_long_name.o", "short32.o", "big_endian_object_long_name.o"})
    EXPECT_EQ(osabi[dir / "lib.a" + "(" + member + ")"], "UNIX - FreeBSD") << member;
}

INSTANTIATE_TEST_SUITE_P(ar_flags, real_regular_archive, testing::Values("rc", "rcS"));

class real_thin_archive : public testing::TestWithParam<const char *> {};

// libdir/thin.a names libdir/sub/x.o, every member of libdir/reg.a (nested
// references, long names inside reg.a) and libdir/be.o; the tool is run
// from the parent directory so that every path resolves against libdir/.
TEST_P(real_thin_archive, members_and_nested_members_are_edited_where_they_live)
{
  scratch_dir dir;
  object_set objects;
  ASSERT_TRUE(shell("mkdir -p " + shell_quoted(dir / "libdir/sub")));
  std::string lib = dir / "libdir";
  copy_file(objects.x86_64, lib + "/sub/x.o");
  copy_file(objects.big_endian, lib + "/be.o");
  copy_file(objects.i386, lib + "/nested_member_with_long_name.o");
  copy_file(objects.x86_64, lib + "/n64.o");
  write_text(lib + "/notes.txt", "odd");
  ASSERT_TRUE(shell("cd " + shell_quoted(lib) +
                    " && ar rc reg.a nested_member_with_long_name.o notes.txt n64.o && rm "
                    "nested_member_with_long_name.o notes.txt n64.o && ar " +
                    GetParam() + " thin.a sub/x.o reg.a be.o"));
  std::string listing;
  ASSERT_TRUE(shell("ar t " + shell_quoted(lib + "/thin.a"), &listing));
  ASSERT_EQ(listing, lib + "/sub/x.o\nnested_member_with_long_name.o\nnotes.txt\nn64.o\n" + lib + "/be.o\n");
  // The members of reg.a are nested references "/N:origin".
  bytes thin_before = read_file(lib + "/thin.a");
  ASSERT_NE(std::string(thin_before.begin(), thin_before.end()).find(":"), std::string::npos);

  bytes regular_before = read_file(lib + "/reg.a");
  bytes x_before = read_file(lib + "/sub/x.o");
  bytes be_before = read_file(lib + "/be.o");
  std::vector<size_t> nested_expected = elf_osabi_offsets(regular_before);
  ASSERT_EQ(nested_expected.size(), 2u);

  run_result r = run_tool({"--output-osabi", "FreeBSD", "libdir/thin.a"}, in(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error("libdir/thin.a[libdir/reg.a(notes.txt)]: Failed to read ELF header\n"));
  EXPECT_EQ(read_file(lib + "/thin.a"), thin_before);
  expect_osabi_set_at(regular_before, read_file(lib + "/reg.a"), nested_expected);
  expect_osabi_set_at(x_before, read_file(lib + "/sub/x.o"), {7});
  expect_osabi_set_at(be_before, read_file(lib + "/be.o"), {7});

  std::map<std::string, std::string> nested = osabi_by_member(lib + "/reg.a");
  EXPECT_EQ(nested[lib + "/reg.a(nested_member_with_long_name.o)"], "UNIX - FreeBSD");
  EXPECT_EQ(nested[lib + "/reg.a(n64.o)"], "UNIX - FreeBSD");
  EXPECT_NE(readelf("--file-header", lib + "/be.o").find("UNIX - FreeBSD"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ar_flags, real_thin_archive, testing::Values("rcT", "rcTS"));

// A thin member named by an absolute path is opened there, not under the
// archive's directory.
TEST(real_thin_archive_paths, absolute_member_path_is_used_as_it_stands)
{
  scratch_dir dir;
  scratch_dir elsewhere;
  copy_file(sample_object("x86_64-linux-gnu"), elsewhere / "abs.o");
  ASSERT_TRUE(shell("mkdir " + shell_quoted(dir / "libdir") + " && cd " + shell_quoted(dir / "libdir") +
                    " && ar rcT thin.a " + shell_quoted(elsewhere / "abs.o")));
  bytes before = read_file(elsewhere / "abs.o");

  run_result r = run_tool({"--output-osabi", "FreeBSD", "libdir/thin.a"}, in(dir));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expect_osabi_set_at(before, read_file(elsewhere / "abs.o"), {7});
}

// Damaged and hand-made archives. Each case writes its files into a fresh
// directory, runs the tool there on t.a and states the exact result.
struct crafted_case {
  const char *what;
  bytes archive;
  std::map<std::string, bytes> other_files;
  int status;
  std::string err;
  // Offsets expected to change, per file; files not named must not change.
  std::map<std::string, std::vector<size_t>> changed;
};

bytes global(const char *magic, std::initializer_list<bytes> parts)
{
  bytes out = to_bytes(magic);
  for (const bytes &part : parts)
    out << part;
  return out;
}

bytes text(size_t length, char fill = 'x')
{
  return bytes(length, static_cast<unsigned char>(fill));
}

bytes prefix(const bytes &data, size_t length)
{
  return bytes(data.begin(), data.begin() + static_cast<long>(length));
}

std::vector<crafted_case> crafted_cases()
{
  const bytes object = read_file(sample_object("x86_64-linux-gnu"));
  const bytes member_a = ar_member("a.o/", object);
  const size_t first_data = 8 + 60;
  const std::string object_size = std::to_string(object.size());
  const char *arch = "!<arch>\n";
  const char *thin = "!<thin>\n";
  // The smallest table allowed, 8 bytes.
  const bytes nested_table = ar_member("//", to_bytes("sub.a/\n\n"));

  std::vector<crafted_case> cases;
  cases.push_back({"empty archive", to_bytes(arch), {}, 0, "", {}});
  cases.push_back({"empty thin archive", to_bytes(thin), {}, 0, "", {}});
  cases.push_back({"header cut short after a good member",
                   global(arch, {member_a, prefix(ar_member("b.o/", object), 30)}),
                   {},
                   1,
                   tool_error("t.a: failed to read archive header\n"),
                   {{"t.a", {first_data + 7}}}});
  cases.push_back({"first header cut short",
                   global(arch, {prefix(member_a, 59)}),
                   {},
                   1,
                   tool_error("t.a: failed to read archive header\n"),
                   {}});
  cases.push_back({"bad terminator",
                   global(arch, {member_a, header_bytes("b.o/", object_size, "`x"), object}),
                   {},
                   1,
                   tool_error("t.a: did not find a valid archive header\n"),
                   {{"t.a", {first_data + 7}}}});
  cases.push_back({"non-ELF member first, odd size, walk goes on",
                   global(arch, {ar_member("notes.txt/", to_bytes("abc")), ar_member("a.o/", object)}),
                   {},
                   1,
                   tool_error("t.a(notes.txt): Failed to read ELF header\n"),
                   {{"t.a", {8 + 60 + 4 + 60 + 7}}}});
  cases.push_back({"odd-sized symbol index is skipped with its pad byte",
                   global(arch, {ar_member("/", text(5)), member_a}),
                   {},
                   0,
                   "",
                   {{"t.a", {8 + 60 + 6 + 60 + 7}}}});
  cases.push_back({"64-bit symbol index and long-name table of 8 bytes",
                   global(arch, {ar_member("/SYM64/", text(8)), ar_member("//", to_bytes("abcd.o/\n")),
                                 ar_member("/0", object)}),
                   {},
                   0,
                   "",
                   {{"t.a", {8 + 68 + 68 + 60 + 7}}}});
  cases.push_back({"symbol index running past the end",
                   global(arch, {header_bytes("/", "1000"), text(10)}),
                   {},
                   0,
                   "",
                   {}});
  cases.push_back({"empty long-name table",
                   global(arch, {ar_member("//", text(0)), member_a}),
                   {},
                   1,
                   tool_error("t.a: long name table is too small, (size = 0)\n"),
                   {}});
  // Decoding a name ends its entry in the table where the name ends: "x//\n"
  // gives "x/" once, and "x" after that.
  cases.push_back({"decoding writes the terminator into the table",
                   global(arch, {ar_member("//", to_bytes("x//\n")), ar_member("/0", to_bytes("text")),
                                 ar_member("/0", to_bytes("more"))}),
                   {},
                   1,
                   tool_error("t.a(x/): Failed to read ELF header\n") +
                       tool_error("t.a(x): Failed to read ELF header\n"),
                   {}});
  // An index at the newline after "x//": the '/' before it ends the entry
  // before the index, and the name runs on to the table's end.
  cases.push_back({"name index just after an entry's slash",
                   global(arch, {ar_member("//", to_bytes("x//\nab/\n")), ar_member("/3", to_bytes("text"))}),
                   {},
                   1,
                   tool_error("t.a(\\nab/\\n): Failed to read ELF header\n"),
                   {}});
  cases.push_back({"long-name table of 7 bytes and its pad byte",
                   global(arch, {ar_member("//", to_bytes("a.o/\nb/")), header_bytes("/0", object_size), object}),
                   {},
                   0,
                   "",
                   {{"t.a", {8 + 60 + 8 + 60 + 7}}}});
  // What the system archiver writes for `rcT t.a a.o`: a 5-byte table.
  cases.push_back({"thin archive with one short name",
                   global(thin, {ar_member("//", to_bytes("a.o/\n")), header_bytes("/0", object_size)}),
                   {{"a.o", object}},
                   0,
                   "",
                   {{"a.o", {7}}}});
  cases.push_back({"long-name table bigger than the archive",
                   global(arch, {header_bytes("//", "200"), text(82)}),
                   {},
                   1,
                   tool_error("t.a: long name table is too big, (size = 0xc8)\n"),
                   {}});
  cases.push_back({"long-name table that cannot be read whole",
                   global(arch, {header_bytes("//", "100"), text(40)}),
                   {},
                   1,
                   tool_error("t.a: failed to read long symbol name string table\n"),
                   {}});
  cases.push_back({"index size with a minus sign",
                   global(arch, {header_bytes("/", "-2"), member_a}),
                   {},
                   1,
                   tool_error("t.a: invalid archive header size: -2\n"),
                   {}});
  // -60 would lead the walk back onto this very header, forever.
  cases.push_back({"member size with a minus sign",
                   global(arch, {member_a, header_bytes("b.o/", "-60"), object}),
                   {},
                   1,
                   tool_error("t.a: invalid archive header size: -60\n"),
                   {{"t.a", {first_data + 7}}}});
  cases.push_back({"member size with a minus sign in a thin archive",
                   global(thin, {header_bytes("x.o/", "-60")}),
                   {{"x.o", object}},
                   1,
                   tool_error("t.a: invalid archive header size: -60\n"),
                   {}});
  // The member is left alone, and nothing after it is trusted.
  cases.push_back({"member size far beyond the end",
                   global(arch, {header_bytes("a.o/", "9999999999"), object}),
                   {},
                   1,
                   tool_error("t.a(a.o): member size runs past the end of the archive\n"),
                   {}});
  // The pad byte after odd-sized data is not data: an archive that ends
  // without it is whole. One byte of data short is not.
  bytes odd_object = object;
  odd_object.push_back(0);
  const bytes odd_member = ar_member("b.o/", odd_object);
  cases.push_back({"last member odd-sized, its pad byte missing",
                   global(arch, {member_a, prefix(odd_member, odd_member.size() - 1)}),
                   {},
                   0,
                   "",
                   {{"t.a", {first_data + 7, 8 + member_a.size() + 60 + 7}}}});
  cases.push_back({"last member one byte of data short",
                   global(arch, {member_a, prefix(odd_member, odd_member.size() - 2)}),
                   {},
                   1,
                   tool_error("t.a(b.o): member size runs past the end of the archive\n"),
                   {{"t.a", {first_data + 7}}}});
  // What follows the short member's header is its data as far as the walk
  // can tell: the headers inside are never read as members.
  cases.push_back({"member size past the end hides the members after it",
                   global(arch, {header_bytes("a.o/", std::to_string(object.size() + 2 * (60 + object.size()) + 1)),
                                 object, member_a, member_a}),
                   {},
                   1,
                   tool_error("t.a(a.o): member size runs past the end of the archive\n"),
                   {}});
  // Names kept at the start of the member data ("#1/<length>", padded with
  // NULs), with the symbol index named "__.SYMDEF" there or in the name
  // field: each object starts after its name.
  auto then = [](bytes first, const bytes &second) { return first << second; };
  const bytes named_a = then(to_bytes(std::string("a.o\0", 4)), object);
  const bytes named_b = then(to_bytes(std::string("b.o\0\0\0\0\0", 8)), object);
  cases.push_back({"names kept in the member data, index named in its data",
                   global(arch, {ar_member("#1/12", then(to_bytes(std::string("__.SYMDEF\0\0\0", 12)), text(8))),
                                 ar_member("#1/4", named_a), ar_member("#1/8", named_b)}),
                   {},
                   0,
                   "",
                   {{"t.a", {8 + 80 + 60 + 4 + 7, 8 + 80 + 60 + named_a.size() + 60 + 8 + 7}}}});
  cases.push_back({"names kept in the member data, index named in the name field",
                   global(arch, {ar_member("__.SYMDEF SORTED", text(8)), ar_member("#1/4", named_a),
                                 ar_member("short.txt", to_bytes("text"))}),
                   {},
                   1,
                   tool_error("t.a(short.txt): Failed to read ELF header\n"),
                   {{"t.a", {8 + 68 + 60 + 4 + 7}}}});
  cases.push_back({"a name kept in the data longer than the member",
                   global(arch, {ar_member("#1/4", named_a), header_bytes("#1/20", "10"), text(10)}),
                   {},
                   1,
                   tool_error("t.a: archive member name is longer than the member\n") +
                       tool_error("t.a: bad archive file name\n"),
                   {{"t.a", {first_data + 4 + 7}}}});
  // The member is named by as much of its name as the file holds.
  cases.push_back({"archive cut short inside a name kept in the data",
                   global(arch, {ar_member("#1/4", named_a), header_bytes("#1/16", "1000"), to_bytes("b.o")}),
                   {},
                   1,
                   tool_error("t.a(b.o): member size runs past the end of the archive\n"),
                   {{"t.a", {first_data + 4 + 7}}}});
  cases.push_back({"nested reference into an archive that keeps names in the data",
                   global(thin, {nested_table, header_bytes("/0:8", object_size)}),
                   {{"sub.a", global(arch, {ar_member("#1/4", named_a)})}},
                   0,
                   "",
                   {{"sub.a", {first_data + 4 + 7}}}});
  // Names long enough to be named where they lie in the table: the display
  // name is written over the bytes around them for the member's edit, and
  // those bytes are the table's again for the members after it. One name
  // starts the table, one ends it without a terminator.
  const std::string first_long(70000, 'a'), last_long(70000, 'b');
  const std::string long_table = first_long + "/\ns.o/\n" + last_long;
  const std::string last_index = std::to_string(first_long.size() + 7);
  const bytes long_table_member = ar_member("//", to_bytes(long_table));
  cases.push_back({"long names named where they lie in the table",
                   global(arch, {long_table_member, ar_member("/0", object),
                                 ar_member("/" + last_index, to_bytes("text")), ar_member("/70002", to_bytes("even")),
                                 ar_member("/0", to_bytes("more"))}),
                   {},
                   1,
                   tool_error("t.a(" + last_long + "): Failed to read ELF header\n") +
                       tool_error("t.a(s.o): Failed to read ELF header\n") +
                       tool_error("t.a(" + first_long + "): Failed to read ELF header\n"),
                   {{"t.a", {8 + long_table_member.size() + 60 + 7}}}});
  cases.push_back({"nested reference to a member with a long name",
                   global(thin, {nested_table, header_bytes("/0:" + std::to_string(8 + 60 + first_long.size() + 2),
                                                            object_size),
                                 header_bytes("/0:" + std::to_string(8 + 60 + first_long.size() + 2 + member_a.size()),
                                              "4")}),
                   {{"sub.a", global(arch, {ar_member("//", to_bytes(first_long + "/\n")), ar_member("/0", object),
                                            ar_member("/0", to_bytes("text"))})}},
                   1,
                   tool_error("t.a[sub.a(" + first_long + ")]: Failed to read ELF header\n"),
                   {{"sub.a", {8 + 60 + first_long.size() + 2 + 60 + 7}}}});
  cases.push_back({"name index beyond the long-name table",
                   global(arch, {ar_member("//", to_bytes("abcd.o/\n")), ar_member("/9", object)}),
                   {},
                   1,
                   tool_error("Found long name index (9) beyond end of long name table\n") +
                       tool_error("t.a: bad archive file name\n"),
                   {}});
  cases.push_back({"long name without a long-name table",
                   global(arch, {member_a, ar_member("/0", object)}),
                   {},
                   1,
                   tool_error("Archive member uses long names, but no longname table found\n") +
                       tool_error("t.a: bad archive file name\n"),
                   {{"t.a", {first_data + 7}}}});
  cases.push_back({"missing thin member file: the walk ends there",
                   global(thin, {header_bytes("x.o/", object_size), header_bytes("missing.o/", object_size),
                                 header_bytes("y.o/", object_size)}),
                   {{"x.o", object}, {"y.o", object}},
                   1,
                   tool_error("Input file 'missing.o' is not readable\n"),
                   {{"x.o", {7}}}});
  cases.push_back({"nested reference to a missing archive",
                   global(thin, {nested_table, header_bytes("/0:8", object_size)}),
                   {},
                   1,
                   tool_error("t.a[sub.a]: failed to open nested archive: No such file or directory\n"),
                   {}});
  // sub.a holds a.o at offset 8; the second reference names a missing
  // archive, and must not be served by sub.a, which is still open then.
  cases.push_back({"nested reference after one into another archive",
                   global(thin, {ar_member("//", to_bytes("sub.a/\ngone.a/\n")), header_bytes("/0:8", object_size),
                                 header_bytes("/7:8", object_size)}),
                   {{"sub.a", global(arch, {member_a})}},
                   1,
                   tool_error("t.a[gone.a]: failed to open nested archive: No such file or directory\n"),
                   {{"sub.a", {first_data + 7}}}});
  cases.push_back({"nested reference with an empty entry",
                   global(thin, {ar_member("//", to_bytes("sub.a/\n\n")), header_bytes("/7:8", object_size)}),
                   {},
                   1,
                   tool_error("Invalid Thin archive member name\n") + tool_error("t.a: bad archive file name\n"),
                   {}});
  // A reference must lead into a regular archive: a file with another
  // magic, a thin archive or a file too short for the magic is refused
  // before its bytes at the origin are taken for a member.
  for (const auto &[what, nested, err] :
       {std::tuple{"nested reference into a file that is no archive", global("NOTANARC", {member_a}),
                   "t.a[sub.a]: nested archive is not a regular archive\n"},
        std::tuple{"nested reference into a thin archive", global(thin, {member_a}),
                   "t.a[sub.a]: nested archive is a thin archive, not a regular one\n"},
        std::tuple{"nested reference into a file shorter than the magic", to_bytes("!<arch>"),
                   "t.a[sub.a]: nested archive is not a regular archive\n"}})
    cases.push_back({what,
                     global(thin, {nested_table, header_bytes("/0:8", object_size)}),
                     {{"sub.a", nested}},
                     1,
                     tool_error(err),
                     {}});
  // Named by the nested archive and the origin looked at; a member whose header
  // was not found is not edited blindly at its origin: the walk ends.
  cases.push_back({"nested reference to a damaged member header",
                   global(thin, {nested_table, header_bytes("/0:8", object_size)}),
                   {{"sub.a", global(arch, {header_bytes("a.o/", object_size, "XX"), object})}},
                   1,
                   tool_error("sub.a: did not find a valid archive header\n") +
                       tool_error("t.a[sub.a(@8)]: failed to seek to archive member\n"),
                   {}});
  // An origin's digits may run on past the name field. One just below the
  // largest offset is sought to like any other; no header is there.
  bytes far_reference = header_bytes("", object_size);
  const std::string far_origin = "/0:9223372036854775800";
  std::copy(far_origin.begin(), far_origin.end(), far_reference.begin());
  cases.push_back({"nested reference with an origin just below the largest offset",
                   global(thin, {nested_table, far_reference}),
                   {{"sub.a", global(arch, {member_a})}},
                   1,
                   tool_error("sub.a: failed to read archive header\n") +
                       tool_error("t.a[sub.a(@9223372036854775800)]: failed to seek to archive member\n"),
                   {}});
  // A nested archive that opens but is damaged is not edited either.
  cases.push_back({"nested reference into an archive whose long-name table is empty",
                   global(thin, {nested_table, header_bytes("/0:8", object_size)}),
                   {{"sub.a", global(arch, {ar_member("//", text(0)), header_bytes("a.o/", object_size), object})}},
                   1,
                   tool_error("sub.a: long name table is too small, (size = 0)\n") +
                       tool_error("t.a[sub.a(@8)]: failed to seek to archive member\n"),
                   {}});
  // Both tables short: "s.a" in the thin one, "x.o" at offset 0 of the nested one.
  cases.push_back({"short tables on both sides of a nested reference",
                   global(thin, {ar_member("//", to_bytes("s.a/\n")), header_bytes("/0:74", object_size)}),
                   {{"s.a", global(arch, {ar_member("//", to_bytes("x.o/\n")), header_bytes("/0", object_size), object})}},
                   0,
                   "",
                   {{"s.a", {8 + 66 + 60 + 7}}}});
  // A member's object ends where its data does: six bytes of ELF ident
  // must not borrow the rest of a header from the next member's header,
  // whose name "\x01b.o" would pass for EI_VERSION with 'b' at EI_OSABI.
  const bytes short_ident = to_bytes(std::string("\x7f" "ELF\x02\x01", 6));
  cases.push_back({"6-byte member followed by a header that reads as the rest of an ELF header",
                   global(arch, {ar_member("x.o/", short_ident), ar_member("\x01" "b.o/", object)}),
                   {},
                   1,
                   tool_error("t.a(x.o): Failed to read ELF header\n"),
                   {{"t.a", {8 + 60 + 6 + 60 + 7}}}});
  const bytes object32 = read_file(sample_object("i386-linux-gnu"));
  cases.push_back({"members exactly as long as their class's header, and one byte shorter",
                   global(arch, {ar_member("a.o/", prefix(object32, 52)), ar_member("b.o/", prefix(object32, 51)),
                                 ar_member("c.o/", prefix(object, 64)), ar_member("d.o/", prefix(object, 63)),
                                 ar_member("e.o/", prefix(object, 15))}),
                   {},
                   1,
                   tool_error("t.a(b.o): Failed to read ELF header\n") +
                       tool_error("t.a(d.o): Failed to read ELF header\n") +
                       tool_error("t.a(e.o): Failed to read ELF header\n"),
                   {{"t.a", {first_data + 7, 8 + 112 + 112 + 60 + 7}}}});
  // The size in the nested member's header bounds the object the same way;
  // a negative one holds no bytes.
  cases.push_back({"nested reference to a member too short for its header",
                   global(thin, {nested_table, header_bytes("/0:8", "6"), header_bytes("/0:74", object_size)}),
                   {{"sub.a", global(arch, {ar_member("x.o/", short_ident), ar_member("\x01" "b.o/", object)})}},
                   1,
                   tool_error("t.a[sub.a(x.o)]: Failed to read ELF header\n"),
                   {{"sub.a", {8 + 60 + 6 + 60 + 7}}}});
  cases.push_back({"nested reference to a member whose size has a minus sign",
                   global(thin, {nested_table, header_bytes("/0:8", object_size)}),
                   {{"sub.a", global(arch, {header_bytes("a.o/", "-64"), object})}},
                   1,
                   tool_error("t.a[sub.a(a.o)]: Failed to read ELF header\n"),
                   {}});
  return cases;
}

TEST(crafted_archive, each_case_gives_its_status_message_and_bytes)
{
  for (const crafted_case &c : crafted_cases()) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    write_file(dir / "t.a", c.archive);
    std::map<std::string, bytes> before{{"t.a", c.archive}};
    for (const auto &[name, data] : c.other_files) {
      write_file(dir / name, data);
      before[name] = data;
    }

    // A walk that never ends is a fault of its own; stop it rather than hang.
    run_result r = run_program({"timeout", "60", HEXQUILL_BINARY, "--output-osabi", "FreeBSD", "t.a"},
                               in(dir));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    for (const auto &[name, data] : before) {
      auto it = c.changed.find(name);
      std::vector<size_t> offsets = it == c.changed.end() ? std::vector<size_t>{} : it->second;
      SCOPED_TRACE(name);
      expect_osabi_set_at(data, read_file(dir / name), offsets);
    }
  }
}

// Only the bytes that change are written. Under a file-size limit that
// ends right after EI_OSABI, setting the OSABI writes that one byte and
// succeeds; a write of the whole header would cross the limit.
TEST(header_write, covers_only_the_changed_bytes)
{
  const bytes object = read_file(sample_object("x86_64-linux-gnu"));
  // An index of 888 bytes puts the member's ELF header at 1016, its
  // EI_OSABI at 1023, the last byte below a 1 KiB limit.
  bytes archive = global("!<arch>\n", {ar_member("/", text(888)), ar_member("a.o/", object)});
  scratch_dir dir;
  write_file(dir / "t.a", archive);
  run_result r = run_program({"bash", "-c", "ulimit -f 1 && exec \"$0\" --output-osabi FreeBSD t.a", HEXQUILL_BINARY},
                             in(dir));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expect_osabi_set_at(archive, read_file(dir / "t.a"), {1023});
}

}  // namespace

// An archive from the archiver, cut short inside its last member: every
// mode fails it, once, and leaves it alone, its header included; the
// members whose data is whole are edited as asked.
struct cut_member_case {
  std::vector<std::string> options;
  std::string out;
  bool edits_first;  // a.o's EI_OSABI, and under --deterministic its header
};

TEST(damaged_archive, a_member_cut_short_fails_once_and_is_left_alone)
{
  scratch_dir dir;
  copy_file(sample_object("x86_64-linux-gnu"), dir / "a.o");
  copy_file(sample_object("aarch64-linux-gnu"), dir / "b.o");
  // Dates and modes as a plain file gives them, so that --deterministic
  // has a header to change; the archiver's deterministic copy is the
  // header as it should end up.
  ASSERT_TRUE(shell("cd " + shell_quoted(dir.path()) + " && ar rcSU whole.a a.o b.o && ar rcSD same.a a.o b.o"));
  bytes whole = read_file(dir / "whole.a");
  bytes zeroed = read_file(dir / "same.a");
  ASSERT_EQ(whole.size(), zeroed.size());
  const bytes cut = prefix(whole, whole.size() - 10);
  std::vector<size_t> osabi = elf_osabi_offsets(whole);
  ASSERT_EQ(osabi.size(), 2u);
  const std::string message = tool_error("t.a(b.o): member size runs past the end of the archive\n");
  const std::string failed_record = "{\"file\": \"t.a\", \"member\": \"b.o\", \"outcome\": \"failed\", \"message\": "
                                    "\"t.a(b.o): member size runs past the end of the archive\"}\n";
  const std::string first_record = "{\"file\": \"t.a\", \"member\": \"a.o\", \"member_offset\": 68, \"outcome\": \"";
  const std::string first_fields = "\", \"machine\": {\"value\": 62, \"name\": \"x86_64\"}, \"type\": {\"value\": 1, "
                                   "\"name\": \"rel\"}, \"osabi\": {\"value\": 0, \"name\": \"none\"}, \"abiversion\": 0, "
                                   "\"changes\": [{\"field\": \"EI_OSABI\", \"old\": 0, \"new\": 9, \"old_text\": "
                                   "\"none\", \"new_text\": \"FreeBSD\", \"offset\": 75, \"size\": 1}]}\n";
  const cut_member_case cases[] = {
      {{"--check"},
       "t.a(a.o): EI_OSABI none -> FreeBSD\n"
       "hexquill: 1 would change, 0 already as wanted, 0 passed over, 1 failed\n",
       false},
      {{"--check", "--report=json"},
       first_record + "would change" + first_fields + failed_record +
           "{\"summary\": {\"changed\": 1, \"already as wanted\": 0, \"passed over\": 0, \"failed\": 1}, "
           "\"check\": true, \"status\": 1}\n",
       false},
      {{"--report"},
       "t.a(a.o): EI_OSABI none -> FreeBSD\nhexquill: 1 changed, 0 already as wanted, 0 passed over, 1 failed\n",
       true},
      {{"--report=json"},
       first_record + "changed" + first_fields + failed_record +
           "{\"summary\": {\"changed\": 1, \"already as wanted\": 0, \"passed over\": 0, \"failed\": 1}, "
           "\"status\": 1}\n",
       true},
      {{"--deterministic"}, "", true},
  };
  for (const cut_member_case &c : cases) {
    SCOPED_TRACE(c.options.front() + (c.options.size() > 1 ? " " + c.options.back() : ""));
    write_file(dir / "t.a", cut);
    std::vector<std::string> argv{HEXQUILL_BINARY};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    for (const char *arg : {"--output-osabi", "FreeBSD", "t.a"})
      argv.push_back(arg);
    run_result r = run_program(argv, in(dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, c.out);
    bytes expected = cut;
    if (c.edits_first) {
      expected[osabi[0]] = 9;
      if (c.options.front() == "--deterministic")
        std::copy(zeroed.begin() + 8, zeroed.begin() + 8 + 60, expected.begin() + 8);
    }
    EXPECT_EQ(differing_offsets(read_file(dir / "t.a"), expected), std::vector<size_t>{});
  }
}

// The archiver's thin archive refers into reg.a, which is then given
// another magic: each reference fails once, and neither file is written,
// the thin archive's own member header included.
TEST(damaged_archive, a_reference_into_what_is_no_regular_archive_fails_and_writes_nothing)
{
  scratch_dir dir;
  copy_file(sample_object("x86_64-linux-gnu"), dir / "x.o");
  copy_file(sample_object("i386-linux-gnu"), dir / "y.o");
  // Dates as a plain file gives them, so --deterministic would have
  // something to write in both archives.
  ASSERT_TRUE(shell("cd " + shell_quoted(dir.path()) + " && ar rcSU reg.a x.o y.o && ar rcTSU thin.a reg.a"));
  const bytes thin = read_file(dir / "thin.a");
  const bytes regular = read_file(dir / "reg.a");
  for (const auto &[magic, message] :
       {std::pair{"NOTANARC", "thin.a[reg.a]: nested archive is not a regular archive"},
        std::pair{"!<thin>\n", "thin.a[reg.a]: nested archive is a thin archive, not a regular one"}}) {
    bytes damaged = regular;
    std::copy(magic, magic + 8, damaged.begin());
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--report", "--output-osabi", "FreeBSD"},
          std::vector<std::string>{"--report=json", "--deterministic"}}) {
      SCOPED_TRACE(std::string(magic) + " " + options.front());
      write_file(dir / "reg.a", damaged);
      write_file(dir / "thin.a", thin);
      std::vector<std::string> argv{HEXQUILL_BINARY};
      argv.insert(argv.end(), options.begin(), options.end());
      argv.push_back("thin.a");
      run_result r = run_program(argv, in(dir));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, tool_error(std::string(message) + "\n"));
      EXPECT_EQ(r.out, options.front() == "--report"
                           ? "hexquill: 0 changed, 0 already as wanted, 0 passed over, 1 failed\n"
                           : "{\"file\": \"thin.a\", \"member\": \"reg.a\", \"outcome\": \"failed\", \"message\": \"" +
                                 std::string(message) +
                                 "\"}\n{\"summary\": {\"changed\": 0, \"already as wanted\": 0, \"passed over\": 0, "
                                 "\"failed\": 1}, \"status\": 1}\n");
      EXPECT_EQ(read_file(dir / "thin.a"), thin);
      EXPECT_EQ(read_file(dir / "reg.a"), damaged);
    }
  }
}

// The text report names members of long names whole, as it names any
// other: as they stand, or escaped when they hold a control character.
TEST(long_member_names, the_report_names_them_whole)
{
  const bytes object = read_file(sample_object("x86_64-linux-gnu"));
  const std::string plain(70000, 'a'), with_tab = std::string(69999, 'c') + "\t";
  const std::string table = plain + "/\n" + with_tab + "/\n";
  bytes archive = global("!<arch>\n", {ar_member("//", to_bytes(table)), ar_member("/0", object),
                                      ar_member(std::string("/").append(std::to_string(plain.size() + 2)), object)});
  scratch_dir dir;
  write_file(dir / "t.a", archive);
  run_result r = run_tool({"--report", "--output-osabi", "FreeBSD", "t.a"}, in(dir));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "t.a(" + plain + "): EI_OSABI none -> FreeBSD\nt.a(" + std::string(69999, 'c') +
                       "\\t): EI_OSABI none -> FreeBSD\n"
                       "hexquill: 2 changed, 0 already as wanted, 0 passed over, 0 failed\n");
  expect_osabi_set_at(archive, read_file(dir / "t.a"), elf_osabi_offsets(archive));
}
