// Response files: splitting a file's text into arguments, expanding "@path"
// elements in place, and the tool run with arguments read from files.
#include "cmdline/response_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using hqtest::bytes;
using hqtest::read_file;
using hqtest::run_tool;
using hqtest::scratch_dir;
using hqtest::write_text;
using strings = std::vector<std::string>;

strings take_arguments(const hexquill::argument_vector &args)
{
  strings result;
  for (int k = 0; k < args.argc(); ++k)
    result.emplace_back(args.argv()[k]);
  EXPECT_EQ(args.argv()[args.argc()], nullptr);
  return result;
}

// The texts of a block of arguments, which must fill it exactly or leave
// only unused bytes after the last one's zero.
strings texts_of(const hexquill::argument_texts &args)
{
  strings result;
  size_t at = 0;
  for (int k = 0; k < args.count; ++k) {
    std::string text(args.bytes.data() + at);
    at += text.size() + 1;
    EXPECT_LE(at, args.bytes.size());
    result.push_back(text);
  }
  return result;
}

struct split_case {
  const char *name;
  std::string text;  // may hold a zero byte, which must end the text
  strings expected;
};

TEST(SplitArguments, Table)
{
  const split_case cases[] = {
      {"every whitespace byte separates", " \t a\vb\fc\r\nd \n", {"a", "b", "c", "d"}},
      {"high bytes are not whitespace", "a\xa0z \x85q", {"a\xa0z", "\x85q"}},
      {"double quotes join words", "a\"b c\"d e", {"ab cd", "e"}},
      {"single quotes join words", "'x  y' z", {"x  y", "z"}},
      {"empty single quotes", "''", {""}},
      {"empty double quotes", "\"\"", {""}},
      {"empty quoted argument between others", "a '' b \"\" c", {"a", "", "b", "", "c"}},
      {"single quote inside double quotes", "\"it's\"", {"it's"}},
      {"double quote inside single quotes", "'say \"hi\"'", {"say \"hi\""}},
      {"escaped space outside quotes", "a\\ b c", {"a b", "c"}},
      {"escaped quotes outside quotes", "\\\"x \\'y", {"\"x", "'y"}},
      {"escaped backslash", "a\\\\b", {"a\\b"}},
      {"escaped double quote inside double quotes", "\"a\\\"b\"", {"a\"b"}},
      {"backslash works inside single quotes", "'a\\'b' c", {"a'b", "c"}},
      {"escaped backslash inside quotes", "\"a\\\\\" b", {"a\\", "b"}},
      {"backslash at the end is dropped", "abc\\", {"abc"}},
      {"lone backslash gives an empty argument", "\\", {""}},
      {"backslash before newline keeps the newline", "a\\\nb c", {"a\nb", "c"}},
      {"unclosed quote runs to the end", "x \"a b\n c", {"x", "a b\n c"}},
      {"zero byte ends the text", std::string("a b\0c d", 7), {"a", "b"}},
      {"zero byte after whitespace", std::string("a \0 c", 5), {"a"}},
      {"whitespace-only text gives one empty argument", " \t\n ", {""}},
      {"empty text gives one empty argument", "", {""}},
      {"trailing newline gives no empty argument", "one two\n", {"one", "two"}},
  };
  for (const split_case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts_of(hexquill::split_arguments(c.text.c_str())), c.expected);
  }
}

// The list grows while arguments are added; counts around each growth
// step must keep every argument in its place.
TEST(SplitArguments, ManyArgumentsKeepTheirOrder)
{
  for (size_t count : {7u, 8u, 9u, 15u, 16u, 17u, 5000u}) {
    SCOPED_TRACE(count);
    std::string text;
    strings expected;
    for (size_t k = 0; k < count; ++k) {
      expected.push_back("file" + std::to_string(k) + ".o");
      text += expected.back() + (k % 3 == 0 ? "\n" : " ");
    }
    EXPECT_EQ(texts_of(hexquill::split_arguments(text.c_str())), expected);
  }
}

// An argument vector as the process would get it, kept alive and recorded so
// that the test can tell whether expansion touched it.
class start_vector {
public:
  explicit start_vector(const strings &args)
  {
    for (const std::string &a : args)
      pointers_.push_back(strdup(a.c_str()));
    pointers_.push_back(nullptr);
    saved_ = pointers_;
    texts_ = args;
    vector_ = hexquill::argument_vector(static_cast<int>(args.size()), pointers_.data());
  }
  ~start_vector()
  {
    for (char *p : saved_)
      free(p);
  }
  start_vector(const start_vector &) = delete;
  start_vector &operator=(const start_vector &) = delete;

  // Expands the vector; the status, and the messages in *err (none are
  // expected when err is null).
  hexquill::status expand(std::string *err = nullptr)
  {
    hqtest::collecting_sink sink;
    hexquill::status status = hexquill::expand_response_files(vector_, sink);
    if (err != nullptr)
      *err = sink.text();
    else
      EXPECT_EQ(sink.text(), "");
    return status;
  }

  char **original() { return pointers_.data(); }
  // The starting array still holds the same pointers to the same texts.
  void expect_untouched() const
  {
    ASSERT_EQ(pointers_, saved_);
    for (size_t k = 0; k < texts_.size(); ++k)
      EXPECT_EQ(std::string(pointers_[k]), texts_[k]);
  }
  strings current() const { return take_arguments(vector_); }

  int argc() const { return vector_.argc(); }
  char *const *argv() const { return vector_.argv(); }

private:
  std::vector<char *> pointers_;
  std::vector<char *> saved_;
  strings texts_;
  // Declared last: it may own a copy and must go before the texts it viewed.
  hexquill::argument_vector vector_{0, nullptr};
};

TEST(ExpandResponseFiles, NestedFilesExpandInPlaceAndInOrder)
{
  scratch_dir dir;
  write_text(dir / "outer", "x @" + dir / "inner" + " 'y z'\n");
  write_text(dir / "inner", "p\n@" + dir / "innermost" + "\nq");
  write_text(dir / "innermost", "deep");
  start_vector v({"prog", "one", "@" + dir / "outer", "two"});
  EXPECT_EQ(v.expand(), hexquill::status::ok);
  EXPECT_EQ(v.current(), (strings{"prog", "one", "x", "p", "deep", "q", "y z", "two"}));
  EXPECT_NE(v.argv(), v.original());
  v.expect_untouched();
  // The copy owns its texts: element 0 has the same text in new memory.
  EXPECT_NE(v.argv()[0], v.original()[0]);
}

TEST(ExpandResponseFiles, FilesWithoutArgumentsRemoveTheirElement)
{
  scratch_dir dir;
  write_text(dir / "empty", "");
  write_text(dir / "blank", " \n\t\r\n");
  hqtest::write_file(dir / "nul", bytes{0, 'a', ' ', 'b'});
  hqtest::write_file(dir / "blank-nul", bytes{' ', '\n', 0, 'c'});
  start_vector v({"prog", "@" + dir / "empty", "a", "@" + dir / "blank", "@" + dir / "nul",
                  "@" + dir / "blank-nul", "b"});
  EXPECT_EQ(v.expand(), hexquill::status::ok);
  EXPECT_EQ(v.current(), (strings{"prog", "a", "b"}));
  v.expect_untouched();
}

TEST(ExpandResponseFiles, ElementsThatAreNoReadableFileStayAndNothingIsCopied)
{
  scratch_dir dir;
  write_text(dir / "list", "replaced");
  strings args = {
      "@" + dir / "list",  // element 0 is never expanded
      "@",                 // empty path
      "a@" + dir / "list", // '@' not at the start
      "@" + dir / "missing",
      "@" + dir / "dangling",
  };
  ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  start_vector v(args);
  EXPECT_EQ(v.expand(), hexquill::status::ok);
  EXPECT_EQ(v.argv(), v.original());
  EXPECT_EQ(v.current(), args);
  v.expect_untouched();
}

TEST(ExpandResponseFiles, UnreplacedElementsSurviveNextToReplacedOnes)
{
  scratch_dir dir;
  write_text(dir / "list", "in-file");
  start_vector v({"prog", "@" + dir / "missing", "@" + dir / "list", "@"});
  EXPECT_EQ(v.expand(), hexquill::status::ok);
  EXPECT_EQ(v.current(), (strings{"prog", "@" + dir / "missing", "in-file", "@"}));
  v.expect_untouched();
}

TEST(ExpandResponseFiles, ThousandsOfNamesInOneFile)
{
  scratch_dir dir;
  std::string text;
  strings expected = {"prog", "-x"};
  for (int k = 0; k < 20000; ++k) {
    std::string name = "f";  // built by appends: the system compiler misreads "f" + string as overlapping copies
    name += std::to_string(k);
    name += ".o";
    expected.push_back(dir / name);
    text += expected.back() + "\n";
  }
  write_text(dir / "list", text);
  expected.push_back("last");
  start_vector v({"prog", "-x", "@" + dir / "list", "last"});
  EXPECT_EQ(v.expand(), hexquill::status::ok);
  EXPECT_EQ(v.current(), expected);
}

// 1998 unreadable '@' elements from a file plus the file's own element make
// 1999: still allowed. One more reaches the limit.
TEST(ExpandResponseFiles, LimitCountsEveryAtElement)
{
  scratch_dir dir;
  std::string allowed;
  for (int k = 0; k < 1998; ++k) {
    allowed += '@';
    allowed += dir / "missing";
    allowed += '\n';
  }
  write_text(dir / "allowed", allowed);
  write_text(dir / "too-many", allowed + "@" + dir / "missing");

  start_vector v({"prog", "@" + dir / "allowed"});
  EXPECT_EQ(v.expand(), hexquill::status::ok);
  EXPECT_EQ(v.argc(), 1999);
  EXPECT_EQ(std::string(v.argv()[1998]), "@" + dir / "missing");

  start_vector w({"prog", "@" + dir / "too-many"});
  std::string err;
  EXPECT_EQ(w.expand(&err), hexquill::status::failed);
  EXPECT_EQ(err, "prog: error: too many @-files encountered\n");
}

TEST(ExpandResponseFiles, FatalErrorsUseElementZero)
{
  scratch_dir dir;
  write_text(dir / "self", "a @" + dir / "self" + " b");
  struct {
    strings args;
    const char *err;
  } cases[] = {
      {{"my prog", "@" + dir / "self"}, "my prog: error: too many @-files encountered\n"},
      {{"my prog", "x", "@" + dir.path()}, "my prog: error: @-file refers to a directory\n"},
  };
  for (const auto &c : cases) {
    start_vector v(c.args);
    std::string err;
    EXPECT_EQ(v.expand(&err), hexquill::status::failed);
    EXPECT_EQ(err, c.err);
  }
}

// ---- The built tool with arguments from response files ----

constexpr size_t osabi_offset = 7;
constexpr unsigned char osabi_freebsd = 9;

// Copies of a real object; returns their paths.
strings make_objects(const scratch_dir &dir, int count)
{
  const std::string &sample = hqtest::sample_object("x86_64-linux-gnu");
  strings paths;
  for (int k = 0; k < count; ++k) {
    paths.push_back(dir / ("obj" + std::to_string(k) + ".o"));
    hqtest::copy_file(sample, paths.back());
  }
  return paths;
}

// Only the OSABI byte changed, and it holds FreeBSD's value.
void expect_osabi_edited(const std::string &path)
{
  SCOPED_TRACE(path);
  bytes before = read_file(hqtest::sample_object("x86_64-linux-gnu"));
  bytes after = read_file(path);
  ASSERT_NE(before[osabi_offset], osabi_freebsd);
  ASSERT_GT(after.size(), osabi_offset);
  EXPECT_EQ(after[osabi_offset], osabi_freebsd);
  EXPECT_EQ(hqtest::differing_offsets(before, after), std::vector<size_t>{osabi_offset});
}

TEST(ResponseFileRuns, OptionsAndFilesFromAFileEditObjects)
{
  scratch_dir dir;
  strings objects = make_objects(dir, 3);
  // The option and its value come from the file; one name is quoted.
  write_text(dir / "args", "--output-osabi\tFreeBSD\n" + objects[0] + "\n'" + objects[1] + "'\n");
  hqtest::run_result r = run_tool({"@" + dir / "args", objects[2]});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  for (const std::string &o : objects)
    expect_osabi_edited(o);
}

TEST(ResponseFileRuns, NestedFilesSupplyAnOptionValue)
{
  scratch_dir dir;
  strings objects = make_objects(dir, 2);
  // The option's value is the first argument of the nested file, so the
  // expansion must happen before the options are scanned.
  write_text(dir / "outer", "--output-osabi @" + dir / "inner" + "\n");
  write_text(dir / "inner", "freebsd " + objects[0] + "\n");
  write_text(dir / "empty", "");
  hqtest::run_result r = run_tool({"@" + dir / "outer", "@" + dir / "empty", objects[1]});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  for (const std::string &o : objects)
    expect_osabi_edited(o);
}

TEST(ResponseFileRuns, ThousandsOfFileNames)
{
  scratch_dir dir;
  strings objects = make_objects(dir, 3000);
  std::string text = "--output-osabi FreeBSD\n";
  for (const std::string &o : objects)
    text += o + "\n";
  write_text(dir / "list", text);
  hqtest::run_result r = run_tool({"@" + dir / "list"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  for (const std::string &o : objects)
    expect_osabi_edited(o);
}

TEST(ResponseFileRuns, MissingFileReachesTheDriverAsAFileName)
{
  scratch_dir dir;
  strings objects = make_objects(dir, 1);
  std::string missing = "@" + dir / "missing";
  hqtest::run_result r = run_tool({"--output-osabi", "FreeBSD", missing, objects[0]});
  EXPECT_EQ(r.err, hqtest::tool_error("'" + missing + "': No such file\n"));
  EXPECT_EQ(r.status, 1);
  expect_osabi_edited(objects[0]);
}

TEST(ResponseFileRuns, FatalErrorsStopBeforeAnyFileIsEdited)
{
  scratch_dir dir;
  strings objects = make_objects(dir, 1);
  write_text(dir / "self", "--output-osabi FreeBSD @" + dir / "self");
  struct fatal_case {
    std::string argument;
    std::string message;
  } cases[] = {
      {"@" + dir / "self", "too many @-files encountered"},
      {"@" + dir.path(), "@-file refers to a directory"},
  };
  bytes before = read_file(objects[0]);
  for (const fatal_case &c : cases) {
    SCOPED_TRACE(c.argument);
    hqtest::run_result r = run_tool({"--output-osabi", "FreeBSD", objects[0], c.argument});
    // Prefixed with element 0, which the harness sets to the binary's path.
    EXPECT_EQ(r.err, std::string(HEXQUILL_BINARY) + ": error: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(objects[0]), before);
  }
}

}  // namespace
