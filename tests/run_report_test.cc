// The run's report counts every object once, whatever writes the report: a
// writer of its own here sees every event and counts nothing, and the
// run's tally and the writer's events agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit/edit_file.h"
#include "report/run_report.h"
#include "harness.h"

using namespace hexquill;
using namespace hqtest;

namespace {

struct seen_event {
  std::string file;
  std::string member;
  bool is_member;
  bool has_outcome;
  object_verdict verdict;
  std::string message;
};

class recording_writer final : public report_writer {
public:
  void object_done(const object_event &event) override
  {
    events.push_back({std::string(event.file), std::string(event.member), event.is_member, event.outcome != nullptr,
                      event.outcome != nullptr ? event.outcome->verdict : object_verdict::failed,
                      std::string(event.message)});
  }
  void run_done(const run_tally &tally, int exit_status, int) override
  {
    final_tally = tally;
    final_status = exit_status;
  }

  std::vector<seen_event> events;
  run_tally final_tally;
  int final_status = -1;
};

TEST(run_report, counts_once_and_hands_every_object_and_file_failure_to_the_writer)
{
  scratch_dir dir;
  std::string plain = copy_sample(dir, "x86_64-linux-gnu", "plain.o");
  copy_sample(dir, "aarch64-linux-gnu", "arm.o");
  ASSERT_TRUE(shell("cd " + dir.path() + " && ar rc lib.a plain.o arm.o"));
  write_text(dir / "text.txt", "abc\n");  // too short for any magic number

  core_edit edit;
  edit.request.header.output_osabi = 3;  // the aarch64 member fails the input test below
  edit.request.header.input_machine = 62;
  edit.request.writes = write_policy::check_only;
  digest_request(edit.request);
  recording_writer writer;
  run_report report(edit.sink, writer);
  const edit_context context{edit.request, report, edit.opener, nullptr, &report};
  for (const std::string &path : {plain, dir / "lib.a", dir / "text.txt", dir / "missing.o"}) {
    report.file_started(path.c_str());
    report.file_done(edit_one_file(context, path.c_str()));
  }
  report.run_done(run_status(report.tally(), edit.request.writes));

  ASSERT_EQ(writer.events.size(), 5u);
  const std::string lib = dir / "lib.a";
  EXPECT_EQ(writer.events[0].file, plain);
  EXPECT_FALSE(writer.events[0].is_member);
  EXPECT_EQ(writer.events[0].verdict, object_verdict::changed);
  EXPECT_EQ(writer.events[1].file, lib);
  EXPECT_EQ(writer.events[1].member, "plain.o");
  EXPECT_EQ(writer.events[1].verdict, object_verdict::changed);
  EXPECT_EQ(writer.events[2].member, "arm.o");
  EXPECT_EQ(writer.events[2].verdict, object_verdict::failed);
  EXPECT_EQ(writer.events[2].message, lib + "(arm.o): Unmatched e_machine: 183 is not 62");
  // Files that fail before any object: one event each, without an outcome.
  const std::string text = dir / "text.txt";
  const std::string missing = dir / "missing.o";
  EXPECT_EQ(writer.events[3].file, text);
  EXPECT_FALSE(writer.events[3].has_outcome);
  EXPECT_EQ(writer.events[3].message, text + ": Failed to read file's magic number");
  EXPECT_FALSE(writer.events[4].has_outcome);
  EXPECT_EQ(writer.events[4].message, "'" + missing + "': No such file");

  EXPECT_EQ(writer.final_tally.changed, 2u);
  EXPECT_EQ(writer.final_tally.unchanged, 0u);
  EXPECT_EQ(writer.final_tally.passed_over, 0u);
  EXPECT_EQ(writer.final_tally.failed, 3u);
  EXPECT_EQ(writer.final_status, 1);
  // The messages still reach the caller's sink, prefix and all.
  EXPECT_EQ(edit.sink.text(), tool_error(lib + "(arm.o): Unmatched e_machine: 183 is not 62\n") +
                                  tool_error(text + ": Failed to read file's magic number\n") +
                                  tool_error("'" + missing + "': No such file\n"));
}

}  // namespace
