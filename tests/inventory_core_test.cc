// The inventory through the core, wherever an object lies: a file of its
// own, a regular archive's member, a thin archive's member file and a
// reference into another archive. Every file is opened for reading only
// (an opener that refuses writing would fail the run otherwise), nothing is
// written, and each object's marks are placed in the file that holds its
// bytes: the bytes there are the mark's.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "edit/edit_file.h"
#include "elf_image.h"
#include "harness.h"

using namespace hqtest;

namespace {

// Opens for reading only and refuses writing, counting what was asked.
class read_only_opener final : public hexquill::file_opener {
public:
  hexquill::expected<int, int> open_file(const char *path, hexquill::file_access access) const override
  {
    ++opens;
    if (access != hexquill::file_access::read_only) {
      ++writable_opens;
      return hexquill::unexpected<int>{EACCES};
    }
    return system.open_file(path, access);
  }
  hexquill::expected<size_t, int> write_at(int, const unsigned char *, size_t, int64_t) const override
  {
    ++writes;
    return hexquill::unexpected<int>{EBADF};
  }
  mutable int opens = 0;
  mutable int writable_opens = 0;
  mutable int writes = 0;

private:
  hexquill::system_opener system;
};

struct listed {
  std::string display;
  std::string holder;
  hexquill::object_verdict verdict;
  std::optional<hexquill::object_marks> marks;
};

class recording_sink final : public hexquill::diag_sink, public hexquill::outcome_sink {
public:
  void tool_message(const char *text, size_t length) override { messages.append(text, length); }
  void plain_message(const char *text, size_t length) override { messages.append(text, length); }
  void object_done(const hexquill::object_name &name, const hexquill::object_outcome &outcome) override
  {
    objects.push_back({std::string(name.display), std::string(name.holder), outcome.verdict, outcome.marks});
  }
  std::string messages;
  std::vector<listed> objects;
};

constexpr size_t x86_feature = 0;
constexpr size_t aarch64_feature = 2;

struct place_case {
  const char *argument;
  std::vector<std::string> displays;  // in the walk's order
  std::vector<std::string> holders;   // relative to the scratch directory
};

TEST(inventory_core, marks_are_read_read_only_and_placed_in_the_file_that_holds_them)
{
  scratch_dir dir;
  const std::string source = "int f(void) { return 1; }\n";
  compile_object("x86_64-linux-gnu", source, dir / "cet.o", "-fcf-protection=full");
  compile_object("aarch64-linux-gnu", source, dir / "bti.o", "-mbranch-protection=standard");
  ASSERT_TRUE(shell("cd '" + dir.path() + "' && ar rc lib.a cet.o bti.o && ar rcT t.a bti.o cet.o && ar rcT n.a lib.a"));
  const std::vector<place_case> cases = {
      {"cet.o", {"cet.o"}, {"cet.o"}},
      {"lib.a", {"lib.a(cet.o)", "lib.a(bti.o)"}, {"lib.a", "lib.a"}},
      {"t.a", {"t.a[bti.o]", "t.a[cet.o]"}, {"bti.o", "cet.o"}},
      // The thin archive names the archive it refers into by its path.
      {"n.a", {"n.a[" + (dir / "lib.a(cet.o)]"), "n.a[" + (dir / "lib.a(bti.o)]")}, {"lib.a", "lib.a"}},
  };
  std::vector<bytes> before;
  for (const char *file : {"cet.o", "bti.o", "lib.a", "t.a", "n.a"})
    before.push_back(read_file(dir / file));
  hexquill::edit_request request;
  request.writes = hexquill::write_policy::inventory;
  request.reporting = hexquill::report_policy::report;
  hexquill::digest_request(request);
  for (const place_case &c : cases) {
    SCOPED_TRACE(c.argument);
    read_only_opener opener;
    recording_sink sink;
    const hexquill::edit_context context{request, sink, opener, nullptr, &sink};
    std::string path = dir / c.argument;
    ASSERT_EQ(hexquill::edit_one_file(context, path.c_str()), hexquill::status::ok);
    EXPECT_EQ(sink.messages, "");
    EXPECT_GE(opener.opens, 1);
    EXPECT_EQ(opener.writable_opens, 0);
    EXPECT_EQ(opener.writes, 0);
    ASSERT_EQ(sink.objects.size(), c.displays.size());
    for (size_t i = 0; i < c.displays.size(); ++i) {
      const listed &object = sink.objects[i];
      SCOPED_TRACE(object.display);
      EXPECT_EQ(object.display, dir / c.displays[i]);
      EXPECT_EQ(object.holder, dir / c.holders[i]);
      EXPECT_EQ(object.verdict, hexquill::object_verdict::unchanged);
      ASSERT_TRUE(object.marks.has_value());
      bool arm = c.displays[i].find("bti.o") != std::string::npos;
      const hexquill::carried_property &feature = object.marks->properties[arm ? aarch64_feature : x86_feature];
      ASSERT_TRUE(feature.carried);
      ASSERT_TRUE(feature.mark.has_value());
      // IBT|SHSTK, BTI|PAC: both builds ask for both bits.
      EXPECT_EQ(feature.mark->value, 3u);
      bytes holder = read_file(dir / c.holders[i]);
      const hexquill::extent &place = feature.mark->place;
      ASSERT_EQ(place.size, 4u);
      EXPECT_EQ(word_at(holder, place.offset, 4), 3u);
      EXPECT_EQ(word_at(holder, place.offset - 8, 4), arm ? 0xc0000000u : 0xc0000002u);
      EXPECT_FALSE(object.marks->properties[arm ? x86_feature : aarch64_feature].carried);
      const hexquill::stack_mark_read &stack = object.marks->stack;
      EXPECT_TRUE(stack.reached);
      EXPECT_EQ(stack.state, hexquill::stack_state::not_executable);
      EXPECT_EQ(stack.absent_means_executable, !arm);
      ASSERT_EQ(stack.place.size, 1u);
      // The .note.GNU-stack section's sh_flags: its low byte, without
      // SHF_EXECINSTR, and SHT_PROGBITS four bytes before the flags.
      EXPECT_EQ(word_at(holder, stack.place.offset - 4, 4), 1u);
      EXPECT_EQ(holder[stack.place.offset] & 4u, 0u);
    }
  }
  size_t i = 0;
  for (const char *file : {"cet.o", "bti.o", "lib.a", "t.a", "n.a"})
    EXPECT_EQ(read_file(dir / file), before[i++]) << file;
}

}  // namespace
