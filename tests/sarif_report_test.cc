// The SARIF log's limits, made small: a result that would pass them is
// left out whole, with the run it would have begun, and the log stays one
// valid document whose invocation counts what it left out; members of one
// archive share a result up to the location limit; paths under the
// current directory are relative to it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// An object whose EI_OSABI would change, at base in its file.
object_outcome osabi_change(uint64_t base)
{
  object_outcome outcome;
  outcome.verdict = object_verdict::changed;
  outcome.base = base;
  outcome.reached = true;
  field_change change;
  change.field = field_of(header_field::osabi);
  change.place = {base + 7, 1};
  change.old_value = 0;
  change.new_value = 3;
  outcome.changes.push_back(change);
  return outcome;
}

struct object {
  std::string file;
  std::string member;  // empty for a file of its own
};

// The log of a --check run over the objects, standard output caught in a
// file.
std::string sarif_log(const std::vector<object> &objects, const sarif_limits &limits,
                      const std::string &current_dir = "/src")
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
    for (const object &o : objects) {
      object_outcome outcome = osabi_change(o.member.empty() ? 0 : base);
      std::string display = o.member.empty() ? o.file : o.file + "(" + o.member + ")";
      report.object_done({o.file, display, o.member, !o.member.empty(), &outcome, {}, o.file, {}});
      base += 124;
    }
    report.run_done({}, 2, 0);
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

TEST(sarif_limits, a_new_run_every_so_many_results_and_none_past_the_last)
{
  sarif_limits limits;
  limits.results_per_run = 2;
  limits.runs = 2;
  std::string log = sarif_log(files(5), limits);
  EXPECT_EQ(count_of(log, "\"tool\": "), 2u);
  EXPECT_EQ(count_of(log, "\"originalUriBaseIds\": {\"%SRCROOT%\": {\"uri\": \"file:///src/\"}}"), 2u);
  EXPECT_EQ(count_of(log, "\"ruleId\": "), 4u);
  EXPECT_EQ(count_of(log, "\"invocations\": "), 1u);
  EXPECT_NE(log.find("\"artifactLocation\": {\"uri\": \"3.o\", \"uriBaseId\": \"%SRCROOT%\"}"), std::string::npos);
  EXPECT_EQ(log.find("\"uri\": \"4.o\""), std::string::npos);
  EXPECT_NE(log.find("\"toolExecutionNotifications\": [{\"level\": \"note\", \"message\": {\"text\": \"The results "
                     "fill 2 runs of this log, at most 2 results each.\"}}, {\"level\": \"warning\", \"message\": "
                     "{\"text\": \"1 result (1 location) is left out: the log holds at most 2 runs and 9500000 "
                     "bytes. The exit status and the text and JSON reports count every object.\"}}]"),
            std::string::npos)
      << log;
  EXPECT_TRUE(log.ends_with(log_end));
}

// The second result would need a run of its own, which does not fit: both
// are taken back, and the log says it has one run.
TEST(sarif_limits, a_result_past_the_byte_budget_is_taken_back_with_its_run)
{
  sarif_limits roomy;
  roomy.results_per_run = 1;
  std::string one = sarif_log(files(1), roomy);
  sarif_limits tight = roomy;
  tight.log_bytes = one.size() + 4096 + 200;  // room for the closing notes, not for another run
  std::string log = sarif_log(files(3), tight);
  EXPECT_EQ(count_of(log, "\"tool\": "), 1u);
  EXPECT_EQ(count_of(log, "\"ruleId\": "), 1u);
  EXPECT_EQ(log.find("runs of this log"), std::string::npos) << log;
  EXPECT_NE(log.find("\"2 results (2 locations) are left out: the log holds at most 20 runs and " +
                     std::to_string(tight.log_bytes) + " bytes."),
            std::string::npos)
      << log;
  EXPECT_LE(log.size(), tight.log_bytes);
  EXPECT_TRUE(log.ends_with(log_end));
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
