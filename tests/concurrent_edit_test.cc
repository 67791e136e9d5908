// The core keeps no state of its own: edits of distinct files from several
// threads at once, each thread with its own request and sink, give the same
// statuses, messages and bytes as the same edits one after another. And the
// workers of one run, which share files, give what one worker gives.
#include <gtest/gtest.h>

#include <dirent.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver/parallel_run.h"
#include "driver/run_files.h"
#include "edit/edit_file.h"
#include "harness.h"
#include "report/run_report.h"

namespace {

using hqtest::bytes;
using hqtest::scratch_dir;

std::string in_quotes(const std::string &text)
{
  return "'" + text + "'";
}

// One job: a directory of files and the request its thread edits them with.
struct job {
  std::string name;
  hexquill::edit_request request;
  std::vector<std::string> files;  // relative to the job's directory
};

// What one job did: per file argument its status and messages, then the
// bytes of every file in the job's directory.
struct job_result {
  std::vector<hexquill::status> statuses;
  std::vector<std::string> messages;
  std::map<std::string, bytes> contents;
};

// Every job directory holds an object of each target, a regular archive of
// them with a text member, a thin archive of them, and a thin archive that
// refers into the regular one.
void make_job_directory(const std::string &dir)
{
  const char *targets[] = {"x86_64-linux-gnu", "i386-linux-gnu", "powerpc64-linux-gnu", "s390x-linux-gnu"};
  std::string names;
  for (size_t i = 0; i < 4; ++i) {
    std::string name = "o";  // built by appends: the system compiler misreads "o" + string as overlapping copies
    name += std::to_string(i);
    name += ".o";
    hqtest::copy_file(hqtest::sample_object(targets[i]), dir + "/" + name);
    names += " " + name;
  }
  hqtest::write_text(dir + "/notes.txt", "not an object\n");
  ASSERT_TRUE(hqtest::shell("cd " + in_quotes(dir) + " && mkdir sub && cp o0.o sub/m0.o && cp o2.o sub/m2.o"
                            " && ar rc lib.a" + names + " notes.txt && ar rcT thin.a sub/m0.o sub/m2.o"
                            " && ar rcT nest.a lib.a && rm notes.txt"));
}

std::map<std::string, bytes> directory_contents(const std::string &dir)
{
  std::map<std::string, bytes> contents;
  for (const char *sub : {"", "/sub"}) {
    DIR *d = opendir((dir + sub).c_str());
    EXPECT_NE(d, nullptr) << dir << sub;
    if (d == nullptr)
      continue;
    while (dirent *entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name != "." && name != ".." && name != "sub")
        contents[sub + std::string("/") + name] = hqtest::read_file(dir + sub + "/" + name);
    }
    closedir(d);
  }
  return contents;
}

// Messages name the files by path: the part that differs between the two
// runs' roots is cut out.
std::string without_root(std::string text, const std::string &root)
{
  for (size_t at; (at = text.find(root)) != std::string::npos;)
    text.erase(at, root.size());
  return text;
}

job_result run_job(const job &j, const std::string &root)
{
  hqtest::collecting_sink sink;
  hexquill::system_opener opener;
  hexquill::edit_request request = j.request;
  hexquill::digest_request(request);
  const hexquill::edit_context context{request, sink, opener};
  job_result result;
  std::string dir = root + "/" + j.name;
  for (const std::string &file : j.files) {
    result.statuses.push_back(hexquill::edit_one_file(context, (dir + "/" + file).c_str()));
    result.messages.push_back(without_root(sink.take(), root));
  }
  result.contents = directory_contents(dir);
  return result;
}

std::vector<job> make_jobs()
{
  std::vector<job> jobs;
  for (int k = 0; k < 12; ++k) {
    job j;
    j.name = "job" + std::to_string(k);
    j.request.header.output_osabi = k % 4 == 0 ? 3 : 9 + k % 5;
    j.request.header.output_abiversion = k;
    if (k % 3 == 1)
      j.request.header.input_machine = 62;  // the other targets' members fail, with messages
    if (k % 3 == 2)
      j.request.header.output_type = 3;
    if (k % 4 == 3)
      j.request.disable_features = 1;
    j.files = {"o0.o", "o1.o", "o2.o", "o3.o", "lib.a", "thin.a", "nest.a", "missing.o", "o0.o"};
    jobs.push_back(j);
  }
  return jobs;
}

TEST(concurrent_edit, threads_give_the_same_results_as_one_after_another)
{
  scratch_dir dir;
  std::string template_dir = dir / "template";
  ASSERT_TRUE(hqtest::shell("mkdir " + in_quotes(template_dir)));
  make_job_directory(template_dir);
  std::vector<job> jobs = make_jobs();
  // Roots of equal length, so that messages compare once the root is cut.
  std::string sequential_root = dir / "seq";
  std::string threaded_root = dir / "thr";
  for (const std::string &root : {sequential_root, threaded_root}) {
    ASSERT_TRUE(hqtest::shell("mkdir " + in_quotes(root)));
    for (const job &j : jobs)
      ASSERT_TRUE(hqtest::shell("cp -a " + in_quotes(template_dir) + " " + in_quotes(root + "/" + j.name)));
  }
  std::map<std::string, bytes> untouched = directory_contents(template_dir);

  std::vector<job_result> sequential;
  for (const job &j : jobs)
    sequential.push_back(run_job(j, sequential_root));

  std::vector<job_result> threaded(jobs.size());
  std::vector<std::thread> threads;
  constexpr size_t thread_count = 6;
  for (size_t t = 0; t < thread_count; ++t)
    threads.emplace_back([&, t] {
      for (size_t k = t; k < jobs.size(); k += thread_count)
        threaded[k] = run_job(jobs[k], threaded_root);
    });
  for (std::thread &thread : threads)
    thread.join();

  for (size_t k = 0; k < jobs.size(); ++k) {
    SCOPED_TRACE(jobs[k].name);
    EXPECT_EQ(threaded[k].statuses, sequential[k].statuses);
    EXPECT_EQ(threaded[k].messages, sequential[k].messages);
    EXPECT_TRUE(threaded[k].contents == sequential[k].contents);
    // The runs did something: files changed, and some failed with messages.
    EXPECT_NE(sequential[k].contents, untouched);
  }
  // The jobs differ, so a file edited with another thread's request would show.
  EXPECT_NE(sequential[0].contents, sequential[1].contents);
  EXPECT_EQ(sequential[1].messages[1], hqtest::tool_error("/job1/o1.o: Unmatched e_machine: 3 is not 62\n"));
  EXPECT_EQ(sequential[0].messages[7], hqtest::tool_error("'/job0/missing.o': No such file\n"));
}

// What a run hands its report: each object's line in order, with its
// verdict and message, and the tally.
class recording_writer final : public hexquill::report_writer {
public:
  void object_done(const hexquill::object_event &event) override
  {
    lines.push_back(std::string(event.display_name) + " " +
                    (event.outcome != nullptr ? std::to_string(static_cast<int>(event.outcome->verdict)) : "file") +
                    " " + std::string(event.message));
  }
  void run_done(const hexquill::run_tally &tally, int exit_status, int) override
  {
    lines.push_back(std::to_string(tally.changed) + " " + std::to_string(tally.unchanged) + " " +
                    std::to_string(tally.passed_over) + " " + std::to_string(tally.failed) + " " +
                    std::to_string(exit_status));
  }
  std::vector<std::string> lines;
};

struct run_record {
  hexquill::status status = hexquill::status::failed;
  std::vector<std::string> lines;
  std::string messages;
  std::map<std::string, bytes> contents;
};

// One run over the files of dir, by one worker (workers 1) or by a
// parallel run of workers within limits.
run_record run_in(const std::string &dir, const hexquill::edit_request &request, const std::vector<std::string> &files,
                  unsigned workers, hexquill::window_limits limits)
{
  hqtest::collecting_sink sink;
  recording_writer writer;
  hexquill::run_report report(sink, writer);
  hexquill::system_opener opener;
  const hexquill::edit_context context{request, report, opener, nullptr, &report};
  std::vector<std::string> paths;
  for (const std::string &file : files)
    paths.push_back(dir + "/" + file);
  run_record record;
  if (workers == 1) {
    std::vector<char *> argv;
    for (std::string &path : paths)
      argv.push_back(path.data());
    record.status = hexquill::edit_files(context, report, {argv.data(), argv.data() + argv.size()}, 1);
  } else {
    hexquill::parallel_run run(context, report, workers, limits);
    EXPECT_EQ(run.workers(), workers);
    for (const std::string &path : paths)
      run.add({path, nullptr, false});
    record.status = run.finish();
  }
  report.run_done(record.status == hexquill::status::ok ? 0 : 1);
  record.lines = writer.lines;
  record.messages = sink.take();
  record.contents = directory_contents(dir);
  return record;
}

TEST(concurrent_edit, the_workers_of_one_run_give_what_one_worker_gives)
{
  scratch_dir dir;
  std::string template_dir = dir / "template";
  ASSERT_TRUE(hqtest::shell("mkdir " + in_quotes(template_dir)));
  make_job_directory(template_dir);
  ASSERT_TRUE(hqtest::shell("cd " + in_quotes(template_dir) + " && cp sub/m2.o sub/m3.o && ar rcT thin2.a sub/m2.o sub/m3.o"));
  // Every file reached more than once, and close together: named again, as
  // a thin member, as the archive a thin archive refers into.
  std::vector<std::string> files;
  for (int round = 0; round < 4; ++round)
    for (const char *file : {"thin.a", "sub/m2.o", "o0.o", "o0.o", "thin2.a", "sub/m3.o", "lib.a", "nest.a",
                             "lib.a", "sub/m0.o", "thin.a", "o1.o", "o1.o", "missing.o", "o2.o", "o2.o", "o3.o",
                             "thin2.a"})
      files.push_back(file);
  hexquill::edit_request request;
  request.header.output_osabi = 9;
  request.header.input_machine = 62;  // the other targets' objects fail, with messages
  request.reporting = hexquill::report_policy::report;
  std::string root = dir / "run";
  auto fresh_copy = [&] {
    EXPECT_TRUE(hqtest::shell("rm -rf " + in_quotes(root) + " && cp -a " + in_quotes(template_dir) + " " +
                              in_quotes(root)));
  };
  fresh_copy();
  run_record one = run_in(root, request, files, 1, {});
  EXPECT_NE(one.contents, directory_contents(template_dir));
  EXPECT_NE(one.messages, "");
  // Limits that make every worker wait for room, for its turn, or neither.
  const hexquill::window_limits limits[] = {{1, 1}, {3, 2000}, {2, 1u << 20}, {64, 1u << 20}, {400, 3000}};
  for (const hexquill::window_limits &limit : limits) {
    SCOPED_TRACE(std::to_string(limit.files) + " files, " + std::to_string(limit.record_bytes) + " bytes");
    fresh_copy();
    run_record many = run_in(root, request, files, 6, limit);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.lines, one.lines);
    EXPECT_EQ(many.messages, one.messages);
    EXPECT_TRUE(many.contents == one.contents);
  }
  // A check writes nothing, so its workers take several files at once and
  // wait for no turn: the same list, many times over.
  hexquill::edit_request check = request;
  check.writes = hexquill::write_policy::check_only;
  std::vector<std::string> long_list;
  for (int round = 0; round < 20; ++round)
    long_list.insert(long_list.end(), files.begin(), files.end());
  fresh_copy();
  run_record checked = run_in(root, check, long_list, 1, {});
  EXPECT_TRUE(checked.contents == directory_contents(template_dir));
  for (const hexquill::window_limits &limit : limits) {
    SCOPED_TRACE(std::to_string(limit.files) + " files, " + std::to_string(limit.record_bytes) + " bytes, check");
    run_record many = run_in(root, check, long_list, 6, limit);
    EXPECT_EQ(many.status, checked.status);
    EXPECT_EQ(many.lines, checked.lines);
    EXPECT_EQ(many.messages, checked.messages);
  }
}

}  // namespace
