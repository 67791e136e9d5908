// A write cut short inside a field: the file-size limit met two bytes into
// a member header's ar_date or between two ELF header bytes, and the test
// opener's short write followed by refused ones. What went out whole is
// recorded as written; the field that was cut is put back to its old
// bytes, or, when the file refuses that too, recorded as partly written
// with the bytes it now holds; every report says so; and a second run
// without the limit finishes the job.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "edit/edit_file.h"
#include "harness.h"
#include "archive/member_header_fields.h"
#include "report/json_report.h"
#include "report/report_fields.h"

using namespace hqtest;

namespace {

run_result run_limited(const std::vector<std::string> &args, const std::string &cwd, rlim_t limit)
{
  run_options options;
  options.cwd = cwd;
  if (limit != 0)
    options.in_child = [limit] {
      // A refused write is then EFBIG, not the signal.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {limit, limit};
      setrlimit(RLIMIT_FSIZE, &rl);
    };
  return run_tool(args, options);
}

// Two objects archived without the archivers' deterministic mode, and the
// same archive as that mode writes it. No symbol index, so the first
// member's header starts at 8 and its ar_date at 24.
struct archive_pair {
  const char *archiver;
};

void build_pair(const scratch_dir &dir, const archive_pair &pair)
{
  copy_sample(dir, "x86_64-linux-gnu", "x.o");
  copy_sample(dir, "i386-linux-gnu", "y.o");
  // A date the archiver cannot write as 0: the members' own.
  ASSERT_TRUE(shell("cd " + dir.path() + " && touch -d @1700000000 x.o y.o && " + pair.archiver +
                    " rcSU lib.a x.o y.o && " + pair.archiver + " rcSD wanted.a x.o y.o"));
}

const archive_pair archivers[] = {{"ar"}, {"llvm-ar"}};

TEST(cut_write, a_member_header_cut_by_the_size_limit_is_put_back_and_a_second_run_finishes)
{
  for (const archive_pair &pair : archivers) {
    SCOPED_TRACE(pair.archiver);
    scratch_dir dir;
    build_pair(dir, pair);
    bytes before = read_file(dir / "lib.a");
    ASSERT_EQ(std::string(before.begin() + 24, before.begin() + 36), "1700000000  ");

    run_result cut = run_limited({"--report=json", "--deterministic", "lib.a"}, dir.path(), 26);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, tool_error("lib.a(x.o): Failed to update archive member header: File too large\n") +
                           tool_error("lib.a(y.o): Failed to update archive member header: File too large\n"));
    // The two bytes that went out were put back: no header is torn.
    EXPECT_EQ(read_file(dir / "lib.a"), before);
    EXPECT_EQ(cut.out,
              R"({"file": "lib.a", "member": "x.o", "member_offset": 68, "outcome": "failed", )"
              R"("message": "lib.a(x.o): Failed to update archive member header: File too large"})" "\n"
              R"({"file": "lib.a", "member": "y.o", )" R"("member_offset": )" +
                  std::to_string(68 + 60 + read_file(dir / "x.o").size() + (read_file(dir / "x.o").size() & 1)) +
                  R"(, "outcome": "failed", )"
                  R"("message": "lib.a(y.o): Failed to update archive member header: File too large"})" "\n"
                  R"({"summary": {"changed": 0, "already as wanted": 0, "passed over": 0, "failed": 2}, "status": 1})"
                  "\n");

    run_result again = run_limited({"--deterministic", "lib.a"}, dir.path(), 0);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(read_file(dir / "lib.a"), read_file(dir / "wanted.a"));
  }
}

// EI_OSABI (byte 7) goes out, EI_ABIVERSION (byte 8) lies past the limit:
// the record keeps the one written, and the next run writes the other.
TEST(cut_write, an_elf_header_cut_between_two_fields_keeps_the_one_written)
{
  scratch_dir dir;
  std::string path = copy_sample(dir, "x86_64-linux-gnu", "x.o");
  bytes before = read_file(path);
  ASSERT_EQ(before[7], 0);
  ASSERT_EQ(before[8], 0);
  std::vector<std::string> edit = {"--output-osabi", "FreeBSD", "--output-abiversion", "3", "x.o"};
  struct report_row {
    const char *option;
    std::string out;
  } rows[] = {
      {"--report", "x.o: failed after writing EI_OSABI none -> FreeBSD\n"
                   "hexquill: 0 changed, 0 already as wanted, 0 passed over, 1 failed\n"},
      {"--report=json",
       R"({"file": "x.o", "outcome": "failed", "machine": {"value": 62, "name": "x86_64"}, )"
       R"("type": {"value": 1, "name": "rel"}, "osabi": {"value": 0, "name": "none"}, "abiversion": 0, )"
       R"("changes": [{"field": "EI_OSABI", "old": 0, "new": 9, "old_text": "none", "new_text": "FreeBSD", )"
       R"("offset": 7, "size": 1}], "message": "x.o: Failed to update ELF header: File too large"})" "\n"
       R"({"summary": {"changed": 0, "already as wanted": 0, "passed over": 0, "failed": 1}, "status": 1})" "\n"},
  };
  for (const report_row &row : rows) {
    SCOPED_TRACE(row.option);
    write_file(path, before);
    std::vector<std::string> args = {row.option};
    args.insert(args.end(), edit.begin(), edit.end());
    run_result cut = run_limited(args, dir.path(), 8);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, tool_error("x.o: Failed to update ELF header: File too large\n"));
    EXPECT_EQ(cut.out, row.out);
    bytes after = read_file(path);
    EXPECT_EQ(differing_offsets(before, after), std::vector<size_t>{7});
    EXPECT_EQ(after[7], 9);

    run_result again = run_limited({"--report", "--output-osabi", "FreeBSD", "--output-abiversion", "3", "x.o"},
                                   dir.path(), 0);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "x.o: EI_ABIVERSION 0 -> 3\nhexquill: 1 changed, 0 already as wanted, 0 passed over, 0 failed\n");
    after = read_file(path);
    EXPECT_EQ(differing_offsets(before, after), (std::vector<size_t>{7, 8}));
    EXPECT_EQ(after[8], 3);
  }
}

// Each object's record as the reports read it: the changes listed and
// their texts.
class recorded_changes final : public hexquill::outcome_sink {
public:
  void object_done(const hexquill::object_name &name, const hexquill::object_outcome &outcome) override
  {
    std::string line(name.display);
    line += outcome.verdict == hexquill::object_verdict::failed ? " failed:" : ":";
    hexquill::for_each_changed_field(
        outcome, [&line](const hexquill::report_change &change) { line += " [" + hexquill::change_text(change) + "]"; });
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

// The opener cuts the first member header's write after two bytes of
// ar_date and refuses the rest of it; the write that would put them back
// is refused too, or not.
TEST(cut_write, a_cut_that_cannot_be_undone_is_recorded_with_what_the_file_holds)
{
  struct cut_row {
    const char *what;
    int refused;             // writes refused after the short one: the rest of it, then the put-back
    const char *date_held;   // ar_date of x.o afterwards
    const char *x_line;      // x.o's record, after the archive's path
  } rows[] = {
      {"put back", 1, "1700000000  ", "(x.o) failed:"},
      {"not put back", 2, "0 00000000  ",
       "(x.o) failed: [ar_date 1700000000 -> 0, cut short: the file holds '0 00000000']"},
  };
  for (const cut_row &row : rows) {
    SCOPED_TRACE(row.what);
    scratch_dir dir;
    build_pair(dir, archivers[0]);
    bytes before = read_file(dir / "lib.a");
    short_write_opener opener(1, 2, row.refused);
    collecting_sink sink;
    recorded_changes record;
    hexquill::edit_request request;
    request.member_headers = hexquill::member_header_policy::deterministic;
    hexquill::digest_request(request);
    const hexquill::edit_context context{request, sink, opener, nullptr, &record};
    EXPECT_EQ(hexquill::edit_one_file(context, (dir / "lib.a").c_str()), hexquill::status::failed);
    EXPECT_EQ(sink.text(),
              tool_error(dir / "lib.a(x.o): Failed to update archive member header: Input/output error\n"));
    bytes after = read_file(dir / "lib.a");
    EXPECT_EQ(std::string(after.begin() + 24, after.begin() + 36), row.date_held);
    ASSERT_EQ(record.lines.size(), 2u);
    EXPECT_EQ(record.lines[0], dir / "lib.a" + row.x_line);
    // The walk goes on: the next member is set whole.
    EXPECT_EQ(record.lines[1].rfind(dir / "lib.a(y.o): [ar_date 1700000000 -> 0", 0), 0u) << record.lines[1];
  }
}

// The JSON record of a member whose date was cut and not put back says so,
// with what the file holds, beside the change that was written whole.
TEST(cut_write, the_json_record_gives_what_the_file_holds)
{
  hexquill::change_list record;
  auto text = [](const char *bytes) {
    return hexquill::field_bytes::of({reinterpret_cast<const unsigned char *>(bytes), strlen(bytes)});
  };
  hexquill::field_change date;
  date.field = hexquill::field_of(hexquill::member_header_field::date);
  date.place = {24, 12};
  date.old_value = 1700000000;
  date.new_value = 0;
  date.before = text("1700000000  ");
  date.after = text("0           ");
  date.partly_written = true;
  date.held = text("0 00000000  ");
  hexquill::field_change mode = date;
  mode.field = hexquill::field_of(hexquill::member_header_field::mode);
  mode.place = {48, 8};
  mode.old_value = 0100644;
  mode.new_value = 0644;
  mode.before = text("100644  ");
  mode.after = text("644     ");
  mode.partly_written = false;
  mode.written = true;
  ASSERT_TRUE(record.append(date));
  ASSERT_TRUE(record.append(mode));
  hexquill::object_outcome outcome;
  outcome.verdict = hexquill::object_verdict::failed;
  outcome.base = 68;
  outcome.reached = true;
  outcome.changes = record.view();

  scratch_dir dir;
  std::string path = dir / "out.json";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int saved = dup(STDOUT_FILENO);
  ASSERT_TRUE(fd >= 0 && saved >= 0);
  fflush(stdout);
  dup2(fd, STDOUT_FILENO);
  {
    hexquill::edit_request request;
    hexquill::report_output output(nullptr);
    hexquill::json_report report(request, output);
    report.object_done({"lib.a", "lib.a(x.o)", "x.o", true, &outcome, "lib.a(x.o): Failed to update archive member "
                        "header: Input/output error", "lib.a", {}});
    output.flush();
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fd);
  bytes written = read_file(path);
  EXPECT_EQ(std::string(written.begin(), written.end()),
            R"({"file": "lib.a", "member": "x.o", "member_offset": 68, "outcome": "failed", "changes": [)"
            R"({"field": "ar_date", "old": 1700000000, "new": 0, "old_text": "1700000000", "new_text": "0", )"
            R"("offset": 24, "size": 12, "partly_written": true, "held_text": "0 00000000"}, )"
            R"({"field": "ar_mode", "old": 33188, "new": 420, "old_text": "100644", "new_text": "644", )"
            R"("offset": 48, "size": 8}], )"
            R"("message": "lib.a(x.o): Failed to update archive member header: Input/output error"})" "\n");
}

}  // namespace
