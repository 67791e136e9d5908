// The JSON emitter puts every comma and colon itself, nested or not, and
// takes back a value whole; the SARIF paths are relative to the current
// directory exactly where the bytes lie under it.
#include <gtest/gtest.h>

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
    artifact_uri got = uri_for_path(c.path, c.current_dir);
    EXPECT_EQ(got.uri, c.uri);
    EXPECT_EQ(got.relative, c.relative);
  }
  EXPECT_EQ(directory_uri("/src"), "file:///src/");
  EXPECT_EQ(directory_uri("/"), "file:///");
  EXPECT_EQ(directory_uri("/my dir/"), "file:///my%20dir/");
}

}  // namespace
