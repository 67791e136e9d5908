// The core keeps no state of its own: edits of distinct files from several
// threads at once, each thread with its own request and sink, give the same
// statuses, messages and bytes as the same edits one after another.
#include <gtest/gtest.h>

#include <dirent.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "edit/edit_file.h"
#include "harness.h"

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

}  // namespace
