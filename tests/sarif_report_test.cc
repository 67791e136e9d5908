// The SARIF log's limits, made small: the log is one run; a result that
// would pass its limits is left out whole, and the log stays one valid
// document whose invocation counts what it left out (the objects done
// before a stop, after one); members of one archive share a result up to
// the location limit, which counts a reference's two headers as two
// locations of one member; each result's fingerprint follows its file,
// first member and rule; paths under the current directory are relative
// to it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archive/member_header_fields.h"
#include "report/report.h"
#include "report/sarif_report.h"
#include "harness.h"

using namespace hexquill;
using namespace hqtest;

namespace {

size_t count_of(const std::string &text, const std::string &what)
{
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// What a changed object's record holds, appended to the caller's record:
// its EI_OSABI would change, at base in its file.
void add_osabi(uint64_t base, change_list &record)
{
  field_change change;
  change.field = field_of(header_field::osabi);
  change.place = {base + 7, 1};
  change.old_value = 0;
  change.new_value = 3;
  EXPECT_TRUE(record.append(change));
}

// A reference's member whose date would change in both its headers: the
// thin archive's own (at 8 in it) and the one in the archive it points
// into (just before the object); only the first when both is false.
void add_dates(uint64_t base, change_list &record, bool both = true)
{
  for (uint64_t at : {uint64_t{8 + 16}, base - 60 + 16}) {
    field_change change;
    change.field = field_of(member_header_field::date);
    change.place = {at, 12};
    change.old_value = 5;
    change.new_value = 0;
    change.before = field_bytes::of(std::span(reinterpret_cast<const unsigned char *>("5           "), 12));
    change.after = field_bytes::of(std::span(reinterpret_cast<const unsigned char *>("0           "), 12));
    change.in_thin_archive = at == 8 + 16;
    EXPECT_TRUE(record.append(change));
    if (!both)
      return;
  }
}

void two_dates(uint64_t base, change_list &record)
{
  add_dates(base, record);
}

// A changed object at base whose record is record.
object_outcome changed_at(uint64_t base, const change_list &record)
{
  object_outcome outcome;
  outcome.verdict = object_verdict::changed;
  outcome.base = base;
  outcome.reached = true;
  outcome.changes = record.view();
  return outcome;
}

struct object {
  std::string file;
  std::string member;  // empty for a file of its own
  std::function<void(uint64_t, change_list &)> fill = add_osabi;  // its record
  std::string holder = {};  // the file itself when empty
};

// The log of a --check run over the objects, standard output caught in a
// file; stop_signal ends the run as a stop does.
std::string sarif_log(const std::vector<object> &objects, const sarif_limits &limits,
                      const std::string &current_dir = "/src", int stop_signal = 0)
{
  scratch_dir dir;
  std::string path = dir / "out.sarif";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int saved = dup(STDOUT_FILENO);
  EXPECT_TRUE(fd >= 0 && saved >= 0);
  fflush(stdout);
  dup2(fd, STDOUT_FILENO);
  {
    edit_request request;
    request.writes = write_policy::check_only;
    report_output output(nullptr);
    sarif_report report(request, output, current_dir, limits);
    uint64_t base = 8;
    change_list record;
    for (const object &o : objects) {
      record.clear();
      o.fill(o.member.empty() ? 0 : base, record);
      object_outcome outcome = changed_at(o.member.empty() ? 0 : base, record);
      bool nested = !o.holder.empty();
      std::string display = o.member.empty() ? o.file
                            : nested         ? o.file + "[" + o.member + "]"
                                             : o.file + "(" + o.member + ")";
      report.object_done(
          {o.file, display, o.member, !o.member.empty(), &outcome, {}, nested ? o.holder : o.file, {}});
      base += 124;
    }
    report.run_done({}, stop_signal != 0 ? 128 + stop_signal : 2, stop_signal);
    output.flush();
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fd);
  bytes written = read_file(path);
  return std::string(written.begin(), written.end());
}

std::vector<object> files(size_t count)
{
  std::vector<object> out;
  for (size_t i = 0; i < count; ++i)
    out.push_back({std::to_string(i) + ".o", ""});
  return out;
}

const std::string log_end = "]}]}\n";

// One run, whatever the number of results: no two runs can then share
// the keys by which the code-scanning service tells runs apart.
TEST(sarif_limits, one_run_and_no_result_past_the_limit)
{
  sarif_limits limits;
  limits.results = 2;
  std::string log = sarif_log(files(5), limits);
  EXPECT_EQ(count_of(log, "\"tool\": "), 1u);
  EXPECT_EQ(count_of(log, "\"originalUriBaseIds\": {\"%SRCROOT%\": {\"uri\": \"file:///src/\"}}"), 1u);
  EXPECT_EQ(count_of(log, "\"ruleId\": "), 2u);
  EXPECT_EQ(count_of(log, "\"invocations\": "), 1u);
  EXPECT_NE(log.find("\"artifactLocation\": {\"uri\": \"1.o\", \"uriBaseId\": \"%SRCROOT%\"}"), std::string::npos);
  EXPECT_EQ(log.find("\"uri\": \"2.o\""), std::string::npos);
  EXPECT_NE(log.find("\"toolExecutionNotifications\": [{\"level\": \"warning\", \"message\": {\"text\": \"3 "
                     "results (3 locations) are left out: the log holds at most 2 results and 9500000 bytes. The "
                     "exit status and the text and JSON reports count every object.\"}}]"),
            std::string::npos)
      << log;
  EXPECT_TRUE(log.ends_with(log_end));
}

// Whatever is left out, the note says what the counts cover: after a stop,
// only the objects done before it.
TEST(sarif_limits, after_a_stop_the_note_counts_the_objects_done_before_it)
{
  sarif_limits limits;
  limits.results = 1;
  std::string log = sarif_log(files(2), limits, "/src", SIGTERM);
  EXPECT_NE(log.find("\"executionSuccessful\": false, \"exitSignalName\": \"SIGTERM\", \"exitSignalNumber\": 15, "
                     "\"toolExecutionNotifications\": [{\"level\": \"warning\", \"message\": {\"text\": \"1 result "
                     "(1 location) is left out: the log holds at most 1 results and 9500000 bytes. The exit status "
                     "and the text and JSON reports count every object done before the stop.\"}}]"),
            std::string::npos)
      << log;
  EXPECT_TRUE(log.ends_with(log_end));
}

// The second result does not fit: it and the third are taken back whole.
TEST(sarif_limits, a_result_past_the_byte_budget_is_taken_back)
{
  std::string one = sarif_log(files(1), {});
  sarif_limits tight;
  tight.log_bytes = one.size() + 4096 + 200;  // room for the closing notes, not for another result
  std::string log = sarif_log(files(3), tight);
  EXPECT_EQ(count_of(log, "\"ruleId\": "), 1u);
  EXPECT_NE(log.find("\"2 results (2 locations) are left out: the log holds at most 25000 results and " +
                     std::to_string(tight.log_bytes) + " bytes."),
            std::string::npos)
      << log;
  EXPECT_LE(log.size(), tight.log_bytes);
  EXPECT_TRUE(log.ends_with(log_end));
}

// A name longer than the log can hold is left out, and every later result
// with it: a file's path, or a member's name.
TEST(sarif_limits, a_name_longer_than_the_log_is_left_out)
{
  sarif_limits small;
  // Room for the tool's rules and one result of a short name, not for a
  // name longer than the whole log.
  small.log_bytes = 30000;
  const std::string name(40000, 'n');
  const std::vector<object> cases[] = {
      {{name, ""}, {"x.o", ""}},
      {{"lib.a", name}, {"lib.a", "b.o"}},
      {{"lib.a", "a.o"}, {"lib.a", name}, {"lib.a", "b.o"}},
  };
  for (const std::vector<object> &objects : cases) {
    SCOPED_TRACE(objects.size());
    std::string log = sarif_log(objects, small);
    size_t kept = objects.size() == 3 ? 1 : 0;
    EXPECT_EQ(count_of(log, "\"ruleId\": "), kept);
    EXPECT_EQ(log.find("nnnnnnnn"), std::string::npos);
    EXPECT_NE(log.find("\"2 results (2 locations) are left out: the log holds at most 25000 results and 30000 "
                       "bytes."),
              std::string::npos)
        << log;
    EXPECT_TRUE(log.ends_with(log_end));
  }
}

TEST(sarif_limits, an_archives_members_share_results_up_to_the_location_limit)
{
  sarif_limits limits;
  limits.locations_per_result = 2;
  std::vector<object> objects = {{"lib.a", "a.o"}, {"lib.a", "b.o"}, {"lib.a", "c.o"}, {"x.o", ""},
                                 {"lib.a", "d.o"}};
  std::string log = sarif_log(objects, limits);
  EXPECT_EQ(count_of(log, "\"ruleId\": "), 4u);
  EXPECT_NE(log.find("\"message\": {\"text\": \"lib.a: 2 members would change: EI_OSABI none -> Linux\"}, "
                     "\"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": \"lib.a\", "
                     "\"uriBaseId\": \"%SRCROOT%\"}, \"region\": {\"byteOffset\": 15, \"byteLength\": 1}}, "
                     "\"logicalLocations\": [{\"name\": \"a.o\", \"fullyQualifiedName\": \"lib.a(a.o)\", \"kind\": "
                     "\"module\"}]}, {\"physicalLocation\": {\"artifactLocation\": {\"uri\": \"lib.a\", "
                     "\"uriBaseId\": \"%SRCROOT%\"}, \"region\": {\"byteOffset\": 139, \"byteLength\": 1}}"),
            std::string::npos)
      << log;
  // c.o alone, then x.o, then d.o: a member after another file starts anew.
  EXPECT_NE(log.find("\"lib.a(c.o): would change: EI_OSABI none -> Linux\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"x.o: would change: EI_OSABI none -> Linux\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"lib.a(d.o): would change: EI_OSABI none -> Linux\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"1 result groups the members of one archive under one rule, up to 2 locations each "
                     "(2 members in all).\""),
            std::string::npos)
      << log;
}

// A reference's member has a header in each archive: two locations, one
// member. A member's locations under one rule stay in one result.
TEST(sarif_limits, a_result_counts_members_not_their_headers)
{
  auto reference = [](const char *name) {
    return object{"t.a", std::string("n.a(") + name + ")", two_dates, "n.a"};
  };
  struct share_case {
    uint64_t locations;
    std::vector<std::string> messages;
    const char *note;  // of the results shared, or none
  };
  const share_case cases[] = {
      {3,
       {"t.a[n.a(a.o)]: would change: ar_date 5 -> 0", "t.a[n.a(b.o)]: would change: ar_date 5 -> 0"},
       nullptr},
      {4,
       {"t.a: 2 members would change: ar_date 5 -> 0"},
       "1 result groups the members of one archive under one rule, up to 4 locations each (2 members in all)."},
  };
  for (const share_case &c : cases) {
    SCOPED_TRACE(c.locations);
    sarif_limits limits;
    limits.locations_per_result = c.locations;
    std::string log = sarif_log({reference("a.o"), reference("b.o")}, limits);
    EXPECT_EQ(count_of(log, "\"ruleId\": \"HQ1009\""), c.messages.size()) << log;
    for (const std::string &message : c.messages)
      EXPECT_NE(log.find("\"message\": {\"text\": \"" + message + "\"}"), std::string::npos) << message << '\n' << log;
    // Each header in its own archive: the thin archive's, then the other.
    EXPECT_EQ(count_of(log, "{\"uri\": \"t.a\", \"uriBaseId\": \"%SRCROOT%\"}, \"region\": {\"byteOffset\": 24, "
                            "\"byteLength\": 12}}"),
              2u);
    EXPECT_EQ(count_of(log, "{\"uri\": \"n.a\", \"uriBaseId\": \"%SRCROOT%\"}"), 2u);
    EXPECT_EQ(log.find("members in all") != std::string::npos, c.note != nullptr) << log;
    if (c.note != nullptr) {
      EXPECT_NE(log.find(c.note), std::string::npos) << log;
    }
  }
}

// The fingerprints of a log's results, in order: 16 hexadecimal digits
// and ":1" each.
std::vector<std::string> fingerprints(const std::string &log)
{
  const std::string key = "\"partialFingerprints\": {\"primaryLocationLineHash\": \"";
  std::vector<std::string> found;
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    std::string value = log.substr(at + key.size(), 18);
    bool hex = value.find_first_not_of("0123456789abcdef") == 16;
    EXPECT_TRUE(hex && value.ends_with(":1") && log.compare(at + key.size() + 18, 3, "\"}}") == 0) << value;
    found.push_back(value);
  }
  return found;
}

// One per result: the same in every log for the same file, member and
// rule; different for two members of one archive, or two rules of one
// object.
TEST(sarif_limits, fingerprints_follow_the_file_member_and_rule)
{
  sarif_limits single;
  single.locations_per_result = 1;
  auto both = [](uint64_t base, change_list &record) {
    add_osabi(base, record);
    add_dates(base, record, false);
  };
  std::vector<object> objects = {{"lib.a", "a.o"}, {"lib.a", "b.o"}, {"x.o", "", both}, {"y.o", ""}};
  std::vector<std::string> first = fingerprints(sarif_log(objects, single));
  EXPECT_EQ(count_of(sarif_log(objects, single), "\"ruleId\": "), 5u);
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 5u);
  EXPECT_EQ(fingerprints(sarif_log(objects, single)), first);
  // The same object elsewhere in the run keeps its own.
  std::vector<std::string> later = fingerprints(sarif_log({{"y.o", ""}, {"lib.a", "b.o"}}, single));
  EXPECT_EQ(later, (std::vector<std::string>{first[4], first[1]}));
}

TEST(sarif_limits, paths_under_the_current_directory_are_relative_to_it)
{
  std::string log = sarif_log({{"/src/lib/x.o", ""}, {"/elsewhere/y.o", ""}}, {});
  EXPECT_NE(log.find("{\"uri\": \"lib/x.o\", \"uriBaseId\": \"%SRCROOT%\"}"), std::string::npos) << log;
  EXPECT_NE(log.find("{\"uri\": \"file:///elsewhere/y.o\"}"), std::string::npos) << log;
  std::string unknown = sarif_log({{"/src/lib/x.o", ""}}, {}, "");
  EXPECT_EQ(unknown.find("originalUriBaseIds"), std::string::npos);
  EXPECT_NE(unknown.find("{\"uri\": \"file:///src/lib/x.o\"}"), std::string::npos) << unknown;
}

}  // namespace
