// The archive walk with a recording member editor instead of the header
// editor: which member it hands over, under which name, through which
// stream, at which offset and with which limit, in order, over archives made
// by the archiver (regular, thin, thin referring into a regular archive).
// Offsets are found by searching the archive for each member's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_walk.h"
#include "harness.h"

using namespace hqtest;
using namespace hexquill;

namespace {

struct handed_member {
  std::string name;
  std::string stream;  // "archive", "nested" or "file"
  int64_t offset;
  uint64_t limit;      // 0 for a member in its own file, which has no limit
  std::string first_bytes;

  bool operator==(const handed_member &) const = default;
};

// A member header handed over: whose, through which stream, where, and as
// what; the four fields' text shows it is the header read there.
struct handed_header {
  std::string name;
  std::string stream;  // "archive" or "nested"
  uint64_t offset;
  member_header_role role;
  std::string name_field;  // the header's first 16 bytes

  bool operator==(const handed_header &) const = default;
};

std::ostream &operator<<(std::ostream &out, const handed_header &h)
{
  return out << "{" << h.name << ", " << h.stream << ", " << h.offset << ", " << static_cast<int>(h.role) << ", '"
             << h.name_field << "'}";
}

std::ostream &operator<<(std::ostream &out, const handed_member &m)
{
  return out << "{" << m.name << ", " << m.stream << ", " << m.offset << ", " << m.limit << ", " << m.first_bytes
             << "}";
}

// Records every member and answers with the step set for its name; a
// member named in stop_at sets the stop flag.
class recording_editor final : public member_handler {
public:
  explicit recording_editor(const file_stream &archive_stream) : archive_stream_(archive_stream) {}

  std::vector<handed_member> members;
  std::vector<std::string> unreached;
  std::map<std::string, after_member> steps;
  std::string stop_at;
  volatile sig_atomic_t stop = 0;

  std::vector<handed_header> headers;

  after_member edit_in_archive(const member_label &label, file_stream &stream, extent object,
                               const member_headers &handed) override
  {
    const char *display_name = label.display_name.data();
    record(label, handed);
    EXPECT_EQ(stream.tell(), static_cast<int64_t>(object.offset)) << display_name;
    members.push_back({display_name, &stream == &archive_stream_ ? "archive" : "nested", stream.tell(), object.size,
                       first(stream)});
    return step_for(display_name);
  }
  after_member edit_member_file(const member_label &label, file_stream stream, const member_headers &handed) override
  {
    const char *display_name = label.display_name.data();
    record(label, handed);
    members.push_back({display_name, "file", stream.tell(), 0, first(stream)});
    EXPECT_TRUE(stream.close().ok());
    return step_for(display_name);
  }
  after_member edit_special_header(const member_label &label, const header_in_stream &header) override
  {
    record_one(label, header);
    return after_member::go_on;
  }
  void not_reached(const member_label &label) override { unreached.emplace_back(label.display_name); }
  status close_edited(file_stream &stream, const char *) override
  {
    return stream.close() ? status::ok : status::failed;
  }

private:
  void record_one(const member_label &label, const header_in_stream &header)
  {
    headers.push_back({std::string(label.display_name), header.stream == &archive_stream_ ? "archive" : "nested",
                       header.place.offset, header.role, std::string(header.header->bytes, 16)});
    EXPECT_EQ(header.place.size, ar_header_size);
  }
  void record(const member_label &label, const member_headers &handed)
  {
    record_one(label, handed.own);
    if (handed.nested)
      record_one(label, *handed.nested);
  }
  static std::string first(file_stream &stream)
  {
    char start[4];
    return std::string(start, read_text(stream, start, sizeof start).value());
  }
  after_member step_for(const std::string &name)
  {
    if (name == stop_at)
      stop = SIGINT;
    auto found = steps.find(name);
    return found == steps.end() ? after_member::go_on : found->second;
  }

  const file_stream &archive_stream_;
};

struct walk_result {
  status result;
  std::vector<handed_member> members;
  std::string err;
  std::vector<std::string> unreached;
  std::vector<handed_header> headers;
};

walk_result walk(const std::string &path, archive_kind kind, const std::map<std::string, after_member> &steps = {},
                 const std::string &stop_at = "")
{
  core_edit edit;
  stream_registry registry(edit.opener);
  file_stream stream = file_stream::open(registry, path.c_str()).value();
  EXPECT_TRUE(stream.is_open());
  recording_editor editor(stream);
  editor.steps = steps;
  editor.stop_at = stop_at;
  status result = walk_archive(edit.sink, &editor.stop, registry, editor, path.c_str(), stream, kind);
  return {result, editor.members, edit.sink.text(), editor.unreached, editor.headers};
}

// Where the contents of file start inside archive; the test fails when they
// are not there exactly once.
int64_t offset_of(const std::string &file, const std::string &archive)
{
  bytes needle = read_file(file), haystack = read_file(archive);
  auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  EXPECT_NE(at, haystack.end()) << file;
  EXPECT_EQ(std::search(at + 1, haystack.end(), needle.begin(), needle.end()), haystack.end()) << file;
  return at - haystack.begin();
}

uint64_t size_of(const std::string &file)
{
  return read_file(file).size();
}

const char elf_magic[] = "\x7f" "ELF";
const char note[] = "an odd note";  // odd-sized: a pad byte follows it

// Objects for three machines, each with bytes of its own, and a text file.
void write_members(const std::string &dir)
{
  copy_file(sample_object("x86_64-linux-gnu"), dir + "/x86_64_object_with_a_long_name.o");
  copy_file(sample_object("i386-linux-gnu"), dir + "/short32.o");
  copy_file(sample_object("powerpc64-linux-gnu"), dir + "/big_endian_object_long_name.o");
  write_text(dir + "/note.txt", note);
}

class walk_order : public testing::TestWithParam<const char *> {};

TEST_P(walk_order, regular_archive_members_come_in_order_at_their_data)
{
  scratch_dir dir;
  write_members(dir.path());
  ASSERT_TRUE(shell("cd '" + dir.path() + "' && ar " + GetParam() +
                    " lib.a x86_64_object_with_a_long_name.o note.txt short32.o big_endian_object_long_name.o"));
  std::string lib = dir / "lib.a";
  walk_result r = walk(lib, archive_kind::regular);
  EXPECT_EQ(r.result, status::ok);
  EXPECT_EQ(r.err, "");
  std::vector<handed_member> expected;
  for (const char *name : {"x86_64_object_with_a_long_name.o", "note.txt", "short32.o",
                           "big_endian_object_long_name.o"}) {
    std::string member = dir / name;
    expected.push_back({lib + "(" + name + ")", "archive", offset_of(member, lib), size_of(member),
                        std::string(name) == "note.txt" ? "an o" : elf_magic});
  }
  EXPECT_EQ(r.members, expected);
}

// sub/x.o and be.o are thin members in files of their own; the members of
// reg.a are references into it.
TEST_P(walk_order, thin_archive_members_come_from_their_files_and_the_nested_archive)
{
  scratch_dir dir;
  std::string lib = dir / "libdir";
  ASSERT_TRUE(shell("mkdir -p '" + lib + "/sub'"));
  write_members(lib);
  ASSERT_TRUE(shell("cd '" + lib + "' && mv x86_64_object_with_a_long_name.o sub/x.o && " +
                    "mv big_endian_object_long_name.o be.o && ar rc reg.a short32.o note.txt && ar " + GetParam() +
                    "T thin.a sub/x.o reg.a be.o"));
  std::string thin = lib + "/thin.a", reg = lib + "/reg.a";
  walk_result r = walk(thin, archive_kind::thin);
  EXPECT_EQ(r.result, status::ok);
  EXPECT_EQ(r.err, "");
  std::vector<handed_member> expected = {
      {thin + "[sub/x.o]", "file", 0, 0, elf_magic},
      {thin + "[" + reg + "(short32.o)]", "nested", offset_of(lib + "/short32.o", reg), size_of(lib + "/short32.o"),
       elf_magic},
      {thin + "[" + reg + "(note.txt)]", "nested", offset_of(lib + "/note.txt", reg), sizeof note - 1, "an o"},
      {thin + "[be.o]", "file", 0, 0, elf_magic},
  };
  EXPECT_EQ(r.members, expected);
}

// Every header the walk reads is handed over once, at its place, with what
// it is: the symbol index and the long-name table at the start, each
// member's own, and for a reference the nested archive's index, table (once,
// when it is opened) and the member's header there.
TEST(walk_headers, every_header_read_is_handed_over_once)
{
  scratch_dir dir;
  std::string lib = dir / "libdir";
  ASSERT_TRUE(shell("mkdir -p '" + lib + "'"));
  write_members(lib);
  ASSERT_TRUE(shell("cd '" + lib + "' && ar rcs reg.a short32.o note.txt x86_64_object_with_a_long_name.o && " +
                    "ar rcsT thin.a big_endian_object_long_name.o reg.a"));
  std::string reg = lib + "/reg.a", thin = lib + "/thin.a";
  bytes regular = read_file(reg), thin_bytes = read_file(thin);
  auto header_at = [](const bytes &file, uint64_t offset) {
    return std::string(reinterpret_cast<const char *>(file.data()) + offset, 16);
  };
  // The offsets of the headers, from the archives' own layout: each
  // member's data follows its header.
  uint64_t index_size = std::stoull(std::string(reinterpret_cast<const char *>(regular.data()) + 8 + 48, 10));
  uint64_t names = 8 + 60 + index_size + (index_size & 1);
  uint64_t names_size = std::stoull(std::string(reinterpret_cast<const char *>(regular.data()) + names + 48, 10));
  uint64_t first = names + 60 + names_size + (names_size & 1);
  uint64_t short32 = static_cast<uint64_t>(offset_of(lib + "/short32.o", reg)) - 60;
  uint64_t note_at = static_cast<uint64_t>(offset_of(lib + "/note.txt", reg)) - 60;
  uint64_t x86 = static_cast<uint64_t>(offset_of(lib + "/x86_64_object_with_a_long_name.o", reg)) - 60;
  ASSERT_EQ(short32, first);

  walk_result r = walk(reg, archive_kind::regular);
  EXPECT_EQ(r.err, "");
  std::vector<handed_header> expected = {
      {reg + "(/)", "archive", 8, member_header_role::symbol_index, header_at(regular, 8)},
      {reg + "(//)", "archive", names, member_header_role::long_name_table, header_at(regular, names)},
      {reg + "(short32.o)", "archive", short32, member_header_role::member, header_at(regular, short32)},
      {reg + "(note.txt)", "archive", note_at, member_header_role::member, header_at(regular, note_at)},
      {reg + "(x86_64_object_with_a_long_name.o)", "archive", x86, member_header_role::member,
       header_at(regular, x86)},
  };
  EXPECT_EQ(r.headers, expected);

  // The thin archive: its index, its table, its own member's header, then
  // for each reference its header here and the member's there.
  uint64_t thin_index = std::stoull(std::string(reinterpret_cast<const char *>(thin_bytes.data()) + 8 + 48, 10));
  uint64_t thin_names = 8 + 60 + thin_index + (thin_index & 1);
  uint64_t thin_names_size =
      std::stoull(std::string(reinterpret_cast<const char *>(thin_bytes.data()) + thin_names + 48, 10));
  uint64_t h1 = thin_names + 60 + thin_names_size + (thin_names_size & 1);
  r = walk(thin, archive_kind::thin);
  EXPECT_EQ(r.err, "");
  std::string in_reg = thin + "[" + reg;
  expected = {
      {thin + "[/]", "archive", 8, member_header_role::symbol_index, header_at(thin_bytes, 8)},
      {thin + "[//]", "archive", thin_names, member_header_role::long_name_table, header_at(thin_bytes, thin_names)},
      {thin + "[big_endian_object_long_name.o]", "archive", h1, member_header_role::member, header_at(thin_bytes, h1)},
      {in_reg + "(/)]", "nested", 8, member_header_role::symbol_index, header_at(regular, 8)},
      {in_reg + "(//)]", "nested", names, member_header_role::long_name_table, header_at(regular, names)},
      {in_reg + "(short32.o)]", "archive", h1 + 60, member_header_role::member, header_at(thin_bytes, h1 + 60)},
      {in_reg + "(short32.o)]", "nested", short32, member_header_role::member, header_at(regular, short32)},
      {in_reg + "(note.txt)]", "archive", h1 + 120, member_header_role::member, header_at(thin_bytes, h1 + 120)},
      {in_reg + "(note.txt)]", "nested", note_at, member_header_role::member, header_at(regular, note_at)},
      {in_reg + "(x86_64_object_with_a_long_name.o)]", "archive", h1 + 180, member_header_role::member,
       header_at(thin_bytes, h1 + 180)},
      {in_reg + "(x86_64_object_with_a_long_name.o)]", "nested", x86, member_header_role::member,
       header_at(regular, x86)},
  };
  EXPECT_EQ(r.headers, expected);
}

INSTANTIATE_TEST_SUITE_P(ar_flags, walk_order, testing::Values("rc", "rcS"));

// What the editor answers steers the walk: a failed member fails the
// archive and the walk goes on; a stop ends it at once.
TEST(walk_steps, a_failed_member_goes_on_and_a_stop_ends_the_walk)
{
  scratch_dir dir;
  write_members(dir.path());
  ASSERT_TRUE(shell("cd '" + dir.path() + "' && ar rc lib.a short32.o note.txt x86_64_object_with_a_long_name.o"));
  std::string lib = dir / "lib.a";
  struct {
    after_member second;
    status result;
    size_t handed;
  } cases[] = {
      {after_member::go_on, status::ok, 3},
      {after_member::member_failed, status::failed, 3},
      {after_member::stop, status::failed, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.second));
    walk_result r = walk(lib, archive_kind::regular, {{lib + "(note.txt)", c.second}});
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.members.size(), c.handed);
    EXPECT_EQ(r.members[1].name, lib + "(note.txt)");
    EXPECT_TRUE(r.unreached.empty());
  }
}

// A stop asked for while a member is edited ends the walk before the next
// member, and what was edited so far stands.
TEST(walk_steps, a_stop_asked_for_ends_the_walk_before_the_next_member)
{
  scratch_dir dir;
  write_members(dir.path());
  ASSERT_TRUE(shell("cd '" + dir.path() + "' && ar rc lib.a short32.o note.txt x86_64_object_with_a_long_name.o"));
  std::string lib = dir / "lib.a";
  walk_result r = walk(lib, archive_kind::regular, {{lib + "(short32.o)", after_member::member_failed}},
                       lib + "(note.txt)");
  EXPECT_EQ(r.result, status::failed);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.members.size(), 2u);
  EXPECT_EQ(r.members[1].name, lib + "(note.txt)");
  EXPECT_TRUE(r.unreached.empty());
}

// A reference into an archive that is gone reaches no editor: the walk
// stops with the reference's name and the system's reason.
TEST(walk_steps, a_reference_that_cannot_be_reached_stops_the_walk)
{
  scratch_dir dir;
  write_members(dir.path());
  ASSERT_TRUE(shell("cd '" + dir.path() + "' && ar rc reg.a short32.o && ar rcT thin.a note.txt reg.a && rm reg.a"));
  std::string thin = dir / "thin.a";
  walk_result r = walk(thin, archive_kind::thin);
  EXPECT_EQ(r.result, status::failed);
  EXPECT_EQ(r.err, tool_error(thin + "[reg.a]: failed to open nested archive: No such file or directory\n"));
  std::vector<handed_member> expected = {{thin + "[note.txt]", "file", 0, 0, "an o"}};
  EXPECT_EQ(r.members, expected);
  EXPECT_EQ(r.unreached, std::vector<std::string>{thin + "[reg.a]"});
}

}  // namespace
