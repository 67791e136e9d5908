// The JSON emitter puts every comma and colon itself, nested or not, and
// takes back a value whole; the SARIF paths are relative to the current
// directory exactly where the bytes lie under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "report/json_text.h"
#include "report/json_writer.h"

using namespace hexquill;

namespace {

struct writer_case {
  const char *label;
  std::function<void(json_writer &)> write;
  const char *text;
};

TEST(json_writer, separates_members_and_elements_at_every_depth)
{
  const writer_case cases[] = {
      {"empty object and array",
       [](json_writer &j) {
         j.begin_object();
         j.key("a");
         j.begin_array();
         j.end_array();
         j.key("b");
         j.begin_object();
         j.end_object();
         j.end_object();
       },
       R"({"a": [], "b": {}})"},
      {"scalars",
       [](json_writer &j) {
         j.begin_array();
         j.number(0);
         j.number(18446744073709551615u);
         j.null();
         j.boolean(true);
         j.boolean(false);
         j.string("q\"\n");
         j.end_array();
       },
       R"([0, 18446744073709551615, null, true, false, "q\"\n"])"},
      {"nesting",
       [](json_writer &j) {
         j.begin_object();
         j.member("k", "v");
         j.key("list");
         j.begin_array();
         j.begin_object();
         j.member_number("n", 1);
         j.member_number("none", std::nullopt);
         j.end_object();
         j.begin_array();
         j.string("x");
         j.end_array();
         j.end_array();
         j.member("last", "");
         j.end_object();
       },
       R"({"k": "v", "list": [{"n": 1, "none": null}, ["x"]], "last": ""})"},
      {"one element a line",
       [](json_writer &j) {
         j.begin_object();
         j.key("results");
         j.begin_array(true);
         j.number(1);
         j.begin_object();
         j.member_number("a", 2);
         j.end_object();
         j.end_array();
         j.key("empty");
         j.begin_array(true);
         j.end_array();
         j.end_object();
       },
       "{\"results\": [\n1,\n{\"a\": 2}\n], \"empty\": [\n]}"},
  };
  for (const writer_case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string out;
    json_writer json(out);
    c.write(json);
    EXPECT_EQ(out, c.text);
  }
}

// Text sent and emptied between values: the nesting carries on.
TEST(json_writer, keeps_the_nesting_when_the_text_is_emptied)
{
  std::string out;
  std::string sent;
  json_writer json(out);
  json.begin_object();
  json.key("a");
  json.begin_array();
  json.number(1);
  sent += out;
  out.clear();
  json.number(2);
  json.end_array();
  sent += out;
  out.clear();
  json.member("b", "c");
  json.end_object();
  sent += out;
  EXPECT_EQ(sent, R"({"a": [1, 2], "b": "c"})");
}

// A value taken back leaves the text and the commas as they were, also
// when it closed and opened levels.
TEST(json_writer, takes_back_a_value_whole)
{
  std::string out;
  json_writer json(out);
  json.begin_object();
  json.key("runs");
  json.begin_array();
  json.begin_object();
  json.key("results");
  json.begin_array(true);
  json.number(1);
  json_writer::mark before = json.here();
  json.end_array();
  json.end_object();
  json.begin_object();
  json.key("results");
  json.begin_array(true);
  json.number(2);
  json.rewind(before);
  json.number(3);
  json.end_array();
  json.end_object();
  json.end_array();
  json.end_object();
  EXPECT_EQ(out, "{\"runs\": [{\"results\": [\n1,\n3\n]}]}");

  std::string first;
  json_writer empty(first);
  empty.begin_array();
  json_writer::mark start = empty.here();
  empty.string("gone");
  empty.rewind(start);
  empty.string("kept");
  empty.end_array();
  EXPECT_EQ(first, R"(["kept"])");
}

TEST(json_writer, replaces_bytes_that_are_not_utf8)
{
  std::string out;
  json_writer json(out);
  json.begin_array();
  EXPECT_TRUE(json.string("\xc3\xa9"));
  EXPECT_FALSE(json.string("a\xff"));
  json.end_array();
  EXPECT_EQ(out, "[\"\xc3\xa9\", \"a\xef\xbf\xbd\"]");
}

// Spilled text, gathered, and the longest text held at a spill.
struct gathered_spill final : json_spill {
  std::string sent;
  size_t largest = 0;
  size_t spills = 0;
  void spill(std::string &text) override
  {
    largest = std::max(largest, text.size());
    sent += text;
    text.clear();
    ++spills;
  }
};

struct long_string_case {
  const char *label;
  std::string text;
  std::function<void(json_writer &, std::string_view)> write;
};

// A long string goes out in pieces as it is escaped, each piece a few
// times 64 KiB at most, and the text is the same as written whole: no
// character is cut, not even one that straddles a piece's end, and bytes
// that are not UTF-8 are replaced alike.
TEST(json_writer, spills_a_long_string_in_pieces_as_it_escapes_it)
{
  std::string straddling = std::string(65535, 'a') + "\xc3\xa9" + std::string(65533, 'b') + "\xe2\x82\xac";
  std::string mixed;
  for (int i = 0; i < 40000; ++i)
    mixed += i % 7 == 0 ? "\xff\x80" : i % 5 == 0 ? "\"\n\x01\xc2\x85" : "\xf0\x9f\x98\x80x";
  auto string = [](json_writer &j, std::string_view t) { j.string(t); };
  const long_string_case cases[] = {
      {"a character across the piece's end", straddling, string},
      {"escapes, C1 controls and bytes that are not UTF-8", mixed, string},
      {"hexadecimal", mixed, [](json_writer &j, std::string_view t) { j.hex_string(t); }},
      {"a path as a URI", "/" + mixed, [](json_writer &j, std::string_view t) { j.uri(t); }},
  };
  for (const long_string_case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string whole;
    json_writer plain(whole);
    plain.begin_object();
    plain.key("k");
    c.write(plain, c.text);
    plain.end_object();

    std::string out;
    gathered_spill spill;
    json_writer json(out, &spill);
    json.begin_object();
    json.key("k");
    c.write(json, c.text);
    json.end_object();
    EXPECT_GT(spill.spills, 1u);
    EXPECT_LE(spill.largest, size_t{6} * 64 * 1024);
    EXPECT_EQ(spill.sent + out, whole);
  }
}

struct uri_case {
  const char *path;
  const char *current_dir;
  const char *uri;
  bool relative;
};

TEST(sarif_uri, relative_under_the_current_directory_and_absolute_elsewhere)
{
  const uri_case cases[] = {
      {"x.o", "/src", "x.o", true},
      {"./sub dir/x.o", "/src", "./sub%20dir/x.o", true},
      {"../x.o", "/src", "../x.o", true},
      {"x.o", "", "x.o", true},
      {"/src/x.o", "/src", "x.o", true},
      {"/src//lib/x.o", "/src/", "lib/x.o", true},
      {"/src/a%b.o", "/src", "a%25b.o", true},
      {"/srcx/y.o", "/src", "file:///srcx/y.o", false},
      {"/src", "/src", "file:///src", false},
      {"/elsewhere/x.o", "/src", "file:///elsewhere/x.o", false},
      {"/src/x.o", "", "file:///src/x.o", false},
      {"/src/x.o", "src", "file:///src/x.o", false},
      // ".." past a link would leave by another way than the URI's.
      {"/src/link/../x.o", "/src", "file:///src/link/../x.o", false},
      {"/src/../x.o", "/src", "file:///src/../x.o", false},
      {"/x.o", "/", "x.o", true},
  };
  for (const uri_case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.current_dir);
    artifact_path got = artifact_path_of(c.path, c.current_dir);
    EXPECT_EQ(path_uri(got.path), c.uri);
    EXPECT_EQ(got.relative, c.relative);
    // As the log writes it, straight from the path.
    std::string written;
    json_writer(written).uri(got.path);
    EXPECT_EQ(written, '"' + std::string(c.uri) + '"');
  }
  EXPECT_EQ(directory_uri("/src"), "file:///src/");
  EXPECT_EQ(directory_uri("/"), "file:///");
  EXPECT_EQ(directory_uri("/my dir/"), "file:///my%20dir/");
}

}  // namespace
