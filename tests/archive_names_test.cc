// The archive reader and the member-name decoder on their own: size
// fields, the name forms of a member header, thin-member paths, display
// names, the nested archive kept open, and where opening leaves the walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

#include "archive/archive_reader.h"
#include "archive/member_names.h"
#include "archive/nested_archive.h"
#include "edit/archive_member_editor.h"
#include "harness.h"

using namespace hqtest;
using namespace hexquill;
using hexquill::ar_header_size;

namespace {

hexquill::ar_header header_named(const std::string &name_field)
{
  hexquill::ar_header header;
  memcpy(header.bytes, hqtest::ar_header(name_field, "0").data(), ar_header_size);
  return header;
}

// An archive as open_archive leaves it, with the given table, and a member
// header with the given name field.
struct test_state {
  archive_file archive;
  hexquill::ar_header header;

  test_state(const char *archive_name, bool is_thin, const std::string &name_field, const std::string &table)
      : header(header_named(name_field))
  {
    archive.name = archive_name;
    archive.kind = is_thin ? archive_kind::thin : archive_kind::regular;
    if (archive.long_names.allocate(table.size()) && !table.empty())
      memcpy(archive.long_names.data(), table.data(), table.size());
  }
};

// A member's name as the walk finds it: decoded from the header, then, for
// a reference, looked up in the nested archive that it names.
struct resolved_name {
  std::optional<std::string> name;   // nothing after a message
  uint64_t nested_origin = 0;
  std::optional<std::string> nested_path;  // set when a reference's member header was found
};

// The core's calls with their own request, sink and opener.
struct names_edit : core_edit {
  hexquill::stream_registry registry{opener};
  hexquill::edit_context edit_context = context();
  // Closes the nested archive as the tool does.
  hexquill::archive_member_editor editor{edit_context, "archive"};
  nested_archive nested;

  resolved_name read(test_state &s)
  {
    resolved_name r;
    std::optional<member_name> m = decode_member_name(sink, s.archive, s.header);
    if (!m)
      return r;
    end_long_name(s.archive, *m);
    r.name = m->name;
    r.nested_origin = m->nested_origin;
    if (m->nested_origin == 0)
      return r;
    std::optional<std::string> path = thin_member_path(sink, s.archive.name, m->name.data(), m->name.size());
    if (!path)
      return r;
    std::string reference = member_display_name(s.archive, {}, 0, m->name);
    EXPECT_EQ(nested.switch_to(sink, editor, registry, *path, reference.c_str()), hexquill::status::ok);
    if (!nested.holds(*path))
      return r;
    std::optional<nested_member> found = nested.member_at(sink, m->nested_origin);
    if (found) {
      r.name = found->name;
      r.nested_path = path;
    }
    return r;
  }
  std::string display(const test_state &s, const resolved_name &m)
  {
    return member_display_name(s.archive, nested.display_name(), m.nested_origin, *m.name);
  }
};

TEST(size_field, reads_like_the_archiver_writes_and_damage_reads_as_documented)
{
  struct {
    const char *field;
    uint64_t value;
    size_t stop;  // characters consumed up to the digits' end; 0 with no digits
  } cases[] = {
      {"1234      ", 1234, 4},
      {"  42      ", 42, 4},
      {"+7        ", 7, 2},
      {"-2        ", static_cast<uint64_t>(-2), 2},
      {"-60       ", static_cast<uint64_t>(-60), 3},
      {"12ab      ", 12, 2},
      {"          ", 0, 0},
      {"-         ", 0, 0},
      {"9999999999", 9999999999u, 10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    const char *stop;
    EXPECT_EQ(read_decimal(c.field, c.field + 10, &stop), c.value);
    EXPECT_EQ(static_cast<size_t>(stop - c.field), c.stop);
  }
  // The scan stops at the given end even when digits go on.
  const char *digits = "123456";
  EXPECT_EQ(read_decimal(digits, digits + 3, nullptr), 123u);
  // Too many digits saturate rather than wrap.
  const char *huge = "99999999999999999999999";
  EXPECT_EQ(read_decimal(huge, huge + strlen(huge), nullptr), UINT64_MAX);
}

TEST(member_name, every_form_of_the_name_field_decodes_as_documented)
{
  struct {
    const char *what;
    bool is_thin;
    std::string name_field;
    std::string table;
    const char *name;  // null: decoding fails
    uint64_t origin;
    std::string err;
  } cases[] = {
      {"short name ended by slash", false, "foo.o/", "", "foo.o", 0, ""},
      {"15 bytes then slash in the last byte", false, "abcdefghijklmno/", "", "abcdefghijklmno", 0, ""},
      {"16 bytes without slash", false, "abcdefghijklmnop", "", "abcdefghijklmnop", 0, ""},
      {"no slash keeps trailing blanks", false, "foo.o", "", "foo.o           ", 0, ""},
      {"long name", false, "/0", "verylongname.o/\n", "verylongname.o", 0, ""},
      {"second long name", false, "/16", "verylongname.o/\nother_long_name.o/\n", "other_long_name.o",
       0, ""},
      {"entry running to the table's end", false, "/4", "abcdefgh", "efgh", 0, ""},
      {"index equal to the table size", false, "/8", "abcdefgh", "", 0, ""},
      {"index beyond the table", false, "/9", "abcdefgh", nullptr, 0,
       tool_error("Found long name index (9) beyond end of long name table\n")},
      {"reference without a table", false, "/0", "", nullptr, 0,
       tool_error("Archive member uses long names, but no longname table found\n")},
      {"origin ignored in a regular archive", false, "/12:340", "verylongnam/other.o/\n", "other.o", 0,
       ""},
      {"thin entry without origin", true, "/0", "sub/x.o/\n", "sub/x.o", 0, ""},
      {"thin short name", true, "x.o/", "", "x.o", 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    test_state s("lib.a", c.is_thin, c.name_field, c.table);
    names_edit edit;
    resolved_name m = edit.read(s);
    EXPECT_EQ(edit.sink.text(), c.err);
    if (c.name == nullptr) {
      EXPECT_EQ(m.name, std::nullopt);
    } else {
      ASSERT_NE(m.name, std::nullopt);
      EXPECT_EQ(*m.name, c.name);
    }
    EXPECT_EQ(m.nested_origin, c.origin);
    EXPECT_EQ(m.nested_path, std::nullopt);
  }
}

TEST(member_name, ending_the_entry_in_the_table_gives_the_same_name_again)
{
  test_state s("lib.a", false, "/0", "verylongname.o/\n");
  collecting_sink sink;
  for (int round = 0; round < 2; ++round) {
    std::optional<member_name> m = decode_member_name(sink, s.archive, s.header);
    ASSERT_NE(m, std::nullopt);
    EXPECT_EQ(m->name, "verylongname.o");
    // Decoding only reads the table; the caller ends the entry.
    EXPECT_EQ(s.archive.long_names[14], round == 0 ? '/' : '\0');
    end_long_name(s.archive, *m);
  }
  EXPECT_EQ(sink.text(), "");
  EXPECT_EQ(std::string(s.archive.long_names.begin(), s.archive.long_names.end()),
            std::string("verylongname.o\0\n", 16));
}

TEST(member_name, nested_reference_to_an_archive_that_cannot_be_opened_keeps_its_origin)
{
  scratch_dir dir;
  std::string archive = dir / "t.a";
  test_state s(archive.c_str(), true, "/12:340", "verylongnam/dir/n.a/\n");
  names_edit edit;
  resolved_name m = edit.read(s);
  // Named as the thin archive names it, with the system's reason.
  EXPECT_EQ(edit.sink.text(),
            tool_error(archive + "[dir/n.a]: failed to open nested archive: No such file or directory\n"));
  EXPECT_TRUE(edit.nested.open_reported());
  ASSERT_NE(m.name, std::nullopt);
  EXPECT_EQ(*m.name, "dir/n.a");
  EXPECT_EQ(m.nested_origin, 340u);
  // No nested path: the member cannot be reached.
  EXPECT_EQ(m.nested_path, std::nullopt);
  EXPECT_STREQ(edit.nested.display_name(), "<corrupt>");
  EXPECT_FALSE(edit.nested.is_open());

  EXPECT_EQ(edit.display(s, m), archive + "[<corrupt>(dir/n.a)]");
}

TEST(member_name, nested_reference_with_an_empty_entry_fails)
{
  test_state s("t.a", true, "/8:70", "sub.a/\n\n");
  names_edit edit;
  resolved_name m = edit.read(s);
  EXPECT_EQ(m.name, std::nullopt);
  EXPECT_EQ(edit.sink.text(), tool_error("Invalid Thin archive member name\n"));
  EXPECT_EQ(m.nested_path, std::nullopt);
}

// n.a holds three members. It is removed once the first reference has
// opened it: the next two references can only be read through the stream
// kept open. A reference to m.a switches the nested archive, and a later
// reference to n.a then finds it gone. A short-named member after a
// reference has no origin.
TEST(nested_archive, stays_open_while_references_name_it)
{
  scratch_dir dir;
  write_text(dir / "n.a", "!<arch>\n" + hqtest::ar_header("x.o/", "2") + "ab" + hqtest::ar_header("y.o/", "2") + "cd" +
                              hqtest::ar_header("z.o/", "2") + "ef");
  write_text(dir / "m.a", "!<arch>\n" + hqtest::ar_header("w.o/", "2") + "gh");
  std::string thin_name = dir / "t.a";
  test_state s(thin_name.c_str(), true, "/0:8", "n.a/\nm.a/\n");
  names_edit edit;

  struct {
    const char *field;
    const char *name;
    uint64_t origin;
    const char *nested_path;      // null: none handed back
    const char *nested_archive;   // null: the nested state is empty
  } references[] = {
      {"/0:8", "x.o", 8, "n.a", "n.a"},
      {"/0:70", "y.o", 70, "n.a", "n.a"},
      {"/0:132", "z.o", 132, "n.a", "n.a"},
      {"/5:8", "w.o", 8, "m.a", "m.a"},
      {"q.o/", "q.o", 0, nullptr, "m.a"},
      {"/0:8", "n.a", 8, nullptr, nullptr},
  };
  auto in_dir = [&dir](const char *name) { return name == nullptr ? std::string("-") : dir / name; };
  for (const auto &r : references) {
    SCOPED_TRACE(r.field);
    s.header = header_named(r.field);
    resolved_name m = edit.read(s);
    // Only the reference to the archive that is gone has a message.
    bool gone = r.origin != 0 && r.nested_archive == nullptr;
    EXPECT_EQ(edit.sink.take(),
              gone ? tool_error(thin_name + "[n.a]: failed to open nested archive: No such file or directory\n") : "");
    ASSERT_NE(m.name, std::nullopt);
    EXPECT_EQ(*m.name, r.name);
    EXPECT_EQ(m.nested_origin, r.origin);
    EXPECT_EQ(m.nested_path.value_or("-"), in_dir(r.nested_path));
    std::string nested_name = edit.nested.display_name();
    EXPECT_EQ(nested_name == "<corrupt>" ? std::string("-") : nested_name, in_dir(r.nested_archive));
    EXPECT_EQ(edit.nested.is_open(), r.nested_archive != nullptr);
    std::string display = r.origin == 0              ? std::string(r.name)
                          : r.nested_archive == nullptr ? "<corrupt>(" + std::string(r.name) + ")"
                                                        : in_dir(r.nested_archive) + "(" + r.name + ")";
    EXPECT_EQ(edit.display(s, m), thin_name + "[" + display + "]");
    if (std::string(r.name) == "x.o") {
      ASSERT_EQ(unlink((dir / "n.a").c_str()), 0);
    }
  }
}

TEST(thin_member_path, resolves_against_the_archive_directory_only)
{
  struct {
    const char *archive;
    const char *member;
    size_t length;
    const char *path;
  } cases[] = {
      {"dir/t.a", "sub/x.o", 7, "dir/sub/x.o"},
      {"dir/t.a", "/abs/x.o", 8, "/abs/x.o"},
      {"t.a", "sub/x.o", 7, "sub/x.o"},
      {"libs/t.a", "obj/x.o", 7, "libs/obj/x.o"},
      {"/root.a", "x.o", 3, "/x.o"},
      {"a/b/t.a", "x.o and more", 3, "a/b/x.o"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.archive + std::string(" + ") + c.member);
    collecting_sink sink;
    std::optional<std::string> path = thin_member_path(sink, c.archive, c.member, c.length);
    ASSERT_NE(path, std::nullopt);
    EXPECT_EQ(*path, c.path);
    EXPECT_EQ(sink.text(), "");
  }
  EXPECT_STREQ(base_name("a/b/t.a"), "t.a");
  EXPECT_STREQ(base_name("t.a"), "t.a");
  EXPECT_STREQ(base_name("dir/"), "");
}

TEST(thin_member_path, a_length_that_cannot_fit_fails)
{
  collecting_sink sink;
  EXPECT_EQ(thin_member_path(sink, "dir/t.a", "x.o", SIZE_MAX - 2), std::nullopt);
  // The length is a size_t: as wide as the host's.
  EXPECT_EQ(sink.take(), tool_error(sizeof(size_t) == 8 ? "Abnormal length of thin archive member name: fffffffffffffffd\n"
                                                          : "Abnormal length of thin archive member name: fffffffd\n"));
  EXPECT_EQ(thin_member_path(sink, "t.a", "x.o", SIZE_MAX), std::nullopt);
  EXPECT_EQ(sink.take(), "");
}

TEST(display_name, formats_by_archive_kind_and_origin)
{
  test_state regular("lib.a", false, "x.o/", "");
  test_state thin("t.a", true, "x.o/", "");

  EXPECT_EQ(member_display_name(regular.archive, "dir/n.a", 0, "x.o"), "lib.a(x.o)");
  EXPECT_EQ(member_display_name(thin.archive, "dir/n.a", 0, "x.o"), "t.a[x.o]");
  EXPECT_EQ(member_display_name(thin.archive, "dir/n.a", 8, "x.o"), "t.a[dir/n.a(x.o)]");
  // A nested archive that was never opened goes by "<corrupt>".
  nested_archive nested;
  EXPECT_EQ(member_display_name(thin.archive, nested.display_name(), 8, "x.o"), "t.a[<corrupt>(x.o)]");
}

// Where open_archive leaves the first ordinary member header, and what the
// state holds afterwards.
TEST(open_archive, skips_the_index_and_loads_the_long_name_table)
{
  struct {
    const char *what;
    std::string body;  // after "!<arch>\n"
    int result;
    int64_t next_header_offset;
    std::string table;
    std::string err;
  } cases[] = {
      {"global header alone", "", 0, 8, "", ""},
      {"no index, no table", hqtest::ar_header("x.o/", "2") + "ab", 0, 8, "", ""},
      {"odd-sized index with its pad byte", hqtest::ar_header("/", "5") + "12345\n" + hqtest::ar_header("x.o/", "2") + "ab", 0,
       74, "", ""},
      {"index then odd-sized table", hqtest::ar_header("/SYM64/", "4") + "1234" + hqtest::ar_header("//", "9") +
           "abcdefgh\n" + "\n" + hqtest::ar_header("x.o/", "2") + "ab",
       0, 8 + 64 + 70, "abcdefgh\n", ""},
      {"table of 8 bytes first", hqtest::ar_header("//", "8") + "abcd.o/\n", 0, 76, "abcd.o/\n", ""},
      {"index past the end of the file", hqtest::ar_header("/", "1000") + "12", 0, 1068, "", ""},
      {"table not first or after the index is an ordinary member",
       hqtest::ar_header("x.o/", "2") + "ab" + hqtest::ar_header("//", "8") + "abcd.o/\n", 0, 8, "", ""},
      {"index size -2", hqtest::ar_header("/", "-2"), 1, 8, "", tool_error("a.a: invalid archive header size: -2\n")},
      {"header after the index cut short", hqtest::ar_header("/", "2") + "12" + "x.o/", 1, 70, "",
       tool_error("a.a: failed to read archive header following archive index\n")},
      {"first header cut short", "x.o/    ", 1, 8, "", tool_error("a.a: failed to read archive header\n")},
      // A thin archive with one short name has a table this small.
      {"table of 6 bytes", hqtest::ar_header("//", "6") + "a.o/\n\n", 0, 74, "a.o/\n\n", ""},
      {"table of 7 bytes with its pad byte", hqtest::ar_header("//", "7") + "abcdefg\n", 0, 76, "abcdefg", ""},
      {"empty table", hqtest::ar_header("//", "0"), 1, 8, "", tool_error("a.a: long name table is too small, (size = 0)\n")},
      {"table with a minus sign", hqtest::ar_header("//", "-8") + "abcdefgh", 1, 8, "",
       tool_error("a.a: long name table is too big, (size = 0xfffffffffffffff8)\n")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    write_text(dir / "a.a", "!<arch>\n" + c.body);
    hexquill::system_opener opener;
    hexquill::stream_registry registry(opener);
    file_stream stream = file_stream::open(registry, (dir / "a.a").c_str()).value();
    ASSERT_TRUE(stream.is_open());
    auto known = stream.size();
    ASSERT_TRUE(known.has_value());
    int64_t size = *known;
    archive_file archive;
    archive.name = "a.a";
    collecting_sink sink;
    EXPECT_EQ(open_archive(sink, archive, stream, size),
              c.result == 0 ? hexquill::status::ok : hexquill::status::failed);
    EXPECT_EQ(sink.text(), c.err);
    EXPECT_EQ(archive.name, "a.a");
    if (c.result == 0) {
      EXPECT_EQ(archive.first_member_offset, c.next_header_offset);
      EXPECT_EQ(std::string(archive.long_names.begin(), archive.long_names.end()), c.table);
    }
  }
}

}  // namespace
