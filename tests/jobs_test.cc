// --jobs: several workers give the output of one. The same command with
// --jobs=1 and with more workers must give the same exit status, the same
// standard output and standard error byte for byte, and leave every file
// with the same bytes: over the system's libraries (read-only, --check and
// the inventory) and over a copied tree of real objects and archives
// (editing), in every format, with files named twice, thin archives'
// members named on their own and thin archives that share members.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

using namespace hqtest;

namespace {

std::string in_quotes(const std::string &text)
{
  return "'" + text + "'";
}

// Every regular file under dir, by its path below dir, with its bytes.
void collect(const std::string &dir, const std::string &below, std::map<std::string, bytes> &into)
{
  DIR *d = opendir((dir + below).c_str());
  ASSERT_NE(d, nullptr) << dir << below;
  while (dirent *entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    std::string path = below + "/" + name;
    struct stat st;
    ASSERT_EQ(lstat((dir + path).c_str(), &st), 0) << path;
    if (S_ISDIR(st.st_mode))
      collect(dir, path, into);
    else if (S_ISREG(st.st_mode))
      into[path] = read_file(dir + path);
  }
  closedir(d);
}

std::map<std::string, bytes> tree_contents(const std::string &dir)
{
  std::map<std::string, bytes> contents;
  collect(dir, "", contents);
  return contents;
}

// The names of a list, each ended by a zero byte.
std::string zero_ended(const std::vector<std::string> &names)
{
  std::string list;
  for (const std::string &name : names) {
    list += name;
    list += '\0';
  }
  return list;
}

// The tree the editing runs copy: objects of four targets, an executable
// with an executable stack, a regular archive from each archiver (one with
// a text member), a thin archive, a second thin archive sharing a member
// with it, a thin archive that refers into the regular one, a damaged copy
// of an object and a text file.
const std::string &template_tree()
{
  static const std::string dir = [] {
    std::string root = fixture_dir() / "tree";
    const char *targets[] = {"x86_64-linux-gnu", "i386-linux-gnu", "powerpc64-linux-gnu", "s390x-linux-gnu"};
    EXPECT_TRUE(shell("mkdir -p " + in_quotes(root + "/sub")));
    std::string names;
    for (size_t i = 0; i < 4; ++i) {
      std::string name = "o";  // built by appends: the system compiler misreads "o" + string as overlapping copies
      name += std::to_string(i);
      name += ".o";
      copy_file(sample_object(targets[i]), root + "/" + name);
      names += " " + name;
    }
    write_text(root + "/notes.txt", "not an object\n");
    EXPECT_TRUE(shell("cd " + in_quotes(root) +
                      " && printf 'int main(void){return 0;}' > m.c && cc -o exe -z execstack m.c && rm m.c"
                      " && cp o0.o sub/m0.o && cp o1.o sub/m1.o && cp o2.o sub/m2.o"
                      " && ar rc lib.a" + names + " notes.txt && llvm-ar rc llvm.a" + names +
                      " && ar rcT thin.a sub/m0.o sub/m2.o && ar rcT thin2.a sub/m2.o sub/m1.o"
                      " && ar rcT nest.a lib.a && head -c 40 o0.o > cut.o"));
    return root;
  }();
  return dir;
}

// The template's names, each twice at least: named again, a thin member
// named on its own, the archive a thin archive refers into named on its own.
std::vector<std::string> tree_names()
{
  std::vector<std::string> once = {"o0.o",   "o1.o",    "o2.o",      "o3.o",  "exe",       "lib.a",
                                   "llvm.a", "thin.a",  "sub/m2.o",  "thin2.a", "sub/m0.o", "nest.a",
                                   "cut.o",  "notes.txt", "missing.o", "sub"};
  std::vector<std::string> names = once;
  for (int round = 0; round < 3; ++round)
    names.insert(names.end(), once.rbegin(), once.rend());
  return names;
}

struct run_outcome {
  run_result result;
  std::map<std::string, bytes> contents;
};

// Copies the template to dir (always the same path, so that every name and
// the SARIF log's directory agree), runs the command there with the list
// and the workers given, and takes the tree's bytes after.
run_outcome edit_copy(const std::string &dir, const std::vector<std::string> &command, const std::string &jobs)
{
  EXPECT_TRUE(shell("rm -rf " + in_quotes(dir) + " && cp -a " + in_quotes(template_tree()) + " " + in_quotes(dir)));
  write_text(dir + ".list", zero_ended(tree_names()));
  std::vector<std::string> args = command;
  args.push_back("--jobs=" + jobs);
  args.push_back("--files0-from=" + dir + ".list");
  args.push_back("o3.o");  // a file argument before the list's names
  run_options options;
  options.cwd = dir;
  return {run_tool(args, options), tree_contents(dir)};
}

struct edit_case {
  const char *name;
  std::vector<std::string> command;
};

TEST(jobs, editing_a_copied_tree_gives_what_one_worker_gives)
{
  const edit_case cases[] = {
      {"header fields, text", {"--report", "--output-osabi", "FreeBSD", "--output-abiversion", "2"}},
      {"header fields, json", {"--report=json", "--output-osabi", "FreeBSD", "--input-mach", "x86_64"}},
      {"header fields, sarif", {"--report=sarif", "--output-type", "dyn", "--input-type", "rel"}},
      {"stack mark, text", {"--report", "--unmark", "execstack", "--ignore-unmatched"}},
      {"stack mark and header, json",
       {"--report=json", "--unmark", "execstack", "--output-abiversion", "1", "--ignore-unmatched"}},
      {"member headers", {"--report", "--deterministic", "--output-osabi", "NetBSD"}},
      {"quiet", {"--output-abiversion", "7"}},
  };
  scratch_dir scratch;
  std::string dir = scratch / "tree";
  std::map<std::string, bytes> untouched = tree_contents(template_tree());
  for (const edit_case &c : cases) {
    SCOPED_TRACE(c.name);
    run_outcome one = edit_copy(dir, c.command, "1");
    // The run did something: bytes changed and files failed, with messages.
    EXPECT_TRUE(one.contents != untouched);
    EXPECT_EQ(one.result.status, 1);
    EXPECT_NE(one.result.err.find("'missing.o': No such file"), std::string::npos) << one.result.err;
    for (const char *workers : {"2", "8", "0"}) {
      SCOPED_TRACE(workers);
      run_outcome many = edit_copy(dir, c.command, workers);
      EXPECT_EQ(many.result.status, one.result.status);
      EXPECT_EQ(many.result.out, one.result.out);
      EXPECT_EQ(many.result.err, one.result.err);
      EXPECT_TRUE(many.contents == one.contents);
    }
  }
}

// The same file reached twice is edited once, then found as wanted, in
// the order of the names, whichever worker gets there first.
TEST(jobs, a_file_reached_twice_is_edited_in_the_order_of_the_names)
{
  struct reach_case {
    const char *name;
    std::vector<std::string> files;
    std::string out;
  };
  const std::string summary_tail = " passed over, 0 failed\n";
  const reach_case cases[] = {
      {"named twice",
       {"o0.o", "o0.o"},
       "o0.o: EI_OSABI none -> FreeBSD\nhexquill: 1 changed, 1 already as wanted, 0" + summary_tail},
      {"thin member, then on its own",
       {"thin.a", "sub/m2.o"},
       "thin.a[sub/m0.o]: EI_OSABI none -> FreeBSD\nthin.a[sub/m2.o]: EI_OSABI none -> FreeBSD\n"
       "hexquill: 2 changed, 1 already as wanted, 0" + summary_tail},
      {"on its own, then a thin member",
       {"sub/m2.o", "thin.a"},
       "sub/m2.o: EI_OSABI none -> FreeBSD\nthin.a[sub/m0.o]: EI_OSABI none -> FreeBSD\n"
       "hexquill: 2 changed, 1 already as wanted, 0" + summary_tail},
      {"two thin archives sharing a member",
       {"thin.a", "thin2.a"},
       "thin.a[sub/m0.o]: EI_OSABI none -> FreeBSD\nthin.a[sub/m2.o]: EI_OSABI none -> FreeBSD\n"
       "thin2.a[sub/m1.o]: EI_OSABI none -> FreeBSD\nhexquill: 3 changed, 1 already as wanted, 0" + summary_tail},
      {"a regular archive, then a thin archive referring into it",
       {"lib.a", "nest.a"},
       "lib.a(o0.o): EI_OSABI none -> FreeBSD\nlib.a(o1.o): EI_OSABI none -> FreeBSD\n"
       "lib.a(o2.o): EI_OSABI none -> FreeBSD\nlib.a(o3.o): EI_OSABI none -> FreeBSD\n"
       "hexquill: 4 changed, 4 already as wanted, 2" + summary_tail},
  };
  scratch_dir scratch;
  for (const reach_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, bytes> one_contents;
    for (const char *workers : {"1", "2", "6"}) {
      SCOPED_TRACE(workers);
      std::string dir = scratch / "t";
      ASSERT_TRUE(shell("rm -rf " + in_quotes(dir) + " && cp -a " + in_quotes(template_tree()) + " " + in_quotes(dir)));
      // Many files before and between them, so that the workers overlap.
      std::vector<std::string> args = {"--report", "--ignore-unmatched", "--output-osabi", "FreeBSD",
                                       std::string("--jobs=") + workers};
      for (const std::string &file : c.files)
        args.push_back(file);
      run_options options;
      options.cwd = dir;
      run_result r = run_tool(args, options);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      std::map<std::string, bytes> contents = tree_contents(dir);
      if (one_contents.empty())
        one_contents = contents;
      EXPECT_TRUE(contents == one_contents);
    }
  }
}

// Every regular file under the system's library directory, sorted, as a
// list; the directory is only read. An object that asks for an executable
// stack ends the list, so the stack gate finds something in any directory.
std::string system_list(const scratch_dir &scratch, const std::string &root)
{
  std::string list = in_quotes(scratch / "list");
  EXPECT_TRUE(shell("find " + root + " -type f -print0 2>/dev/null | sort -z > " + list));
  EXPECT_TRUE(shell("cd " + in_quotes(scratch.path()) +
                    " && printf 'int f(void){return 1;}' > f.c && cc -c -Wa,--execstack f.c" +
                    " -o asks-for-an-executable-stack.o && rm f.c && printf '%s\\0' \"$PWD/asks-for-an-executable-stack.o\" >> " +
                    list));
  return scratch / "list";
}

// The system's libraries; under an emulator, which runs the tool many times
// slower, the host's own directory of them.
#ifdef HEXQUILL_EMULATED_TOOL
constexpr char system_libraries[] = "/usr/lib/x86_64-linux-gnu";
#else
constexpr char system_libraries[] = "/usr/lib";
#endif

TEST(jobs, checking_the_system_libraries_gives_what_one_worker_gives)
{
  struct check_case {
    const char *name;
    std::vector<std::string> command;
    size_t least_output;  // the report's lines at least: the run found something
  };
  const check_case cases[] = {
      {"header check, text", {"--check", "--output-osabi", "FreeBSD"}, 100000},
      {"stack gate, text", {"--check", "--ignore-unmatched", "--unmark", "execstack"}, 60},
      {"stack gate, json", {"--check", "--ignore-unmatched", "--unmark", "execstack", "--report=json"}, 100000},
      {"property gate, sarif", {"--check", "--ignore-unmatched", "--mark", "IBT", "--report=sarif"}, 100000},
      {"hardening gate, json", {"--require", "relro=full,pie", "--ignore-unmatched", "--report=json"}, 100000},
  };
  scratch_dir scratch;
  std::string list = system_list(scratch, system_libraries);
  for (const check_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.command;
    args.push_back("--files0-from=" + list);
    run_result one = run_tool(args);
    // Something would change, or failed, so the outputs carry lines.
    EXPECT_NE(one.status, 0);
    EXPECT_GE(one.out.size(), c.least_output);
    for (const char *workers : {"3", "0"}) {
      SCOPED_TRACE(workers);
      std::vector<std::string> with_jobs = args;
      with_jobs.push_back(std::string("-j") + workers);
      run_result many = run_tool(with_jobs);
      EXPECT_EQ(many.status, one.status);
      EXPECT_TRUE(many.out == one.out);
      EXPECT_TRUE(many.err == one.err);
    }
  }
}

TEST(jobs, the_inventory_of_the_system_libraries_is_that_of_one_worker)
{
  scratch_dir scratch;
  std::string list = system_list(scratch, "/usr/lib/x86_64-linux-gnu");
  for (const char *format : {"--report", "--report=json"}) {
    SCOPED_TRACE(format);
    run_result one = run_tool({format, "--ignore-unmatched", "--files0-from=" + list});
    EXPECT_EQ(one.status, 0);
    EXPECT_GT(one.out.size(), 100000u);
    run_result many = run_tool({format, "--ignore-unmatched", "--files0-from=" + list, "--jobs", "0"});
    EXPECT_EQ(many.status, one.status);
    EXPECT_TRUE(many.out == one.out);
    EXPECT_EQ(many.err, one.err);
  }
}

TEST(jobs, the_value_must_be_a_count_of_workers)
{
  struct value_case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  const std::string refused = " (use 0 to 1024; 0 is one per CPU)\n";
  const value_case cases[] = {
      {{"--jobs=x"}, 1, tool_error("Invalid number of jobs: x" + refused)},
      {{"--jobs="}, 1, tool_error("Invalid number of jobs: " + refused)},
      {{"--jobs=1025"}, 1, tool_error("Invalid number of jobs: 1025" + refused)},
      {{"--jobs=-1"}, 1, tool_error("Invalid number of jobs: -1" + refused)},
      {{"--jobs=+2"}, 1, tool_error("Invalid number of jobs: +2" + refused)},
      {{"--jobs=0x4"}, 1, tool_error("Invalid number of jobs: 0x4" + refused)},
      {{"-j", "2 "}, 1, tool_error("Invalid number of jobs: 2 " + refused)},
      {{"--jo=1024"}, 0, ""},
      {{"-j010"}, 0, ""},
      {{"-j", "0"}, 0, ""},
  };
  scratch_dir dir;
  std::string object = copy_sample(dir, "x86_64-linux-gnu");
  for (const value_case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--output-osabi", "FreeBSD", object});
    run_result r = run_tool(args);
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err_start);
    EXPECT_EQ(r.out, "");
  }
  // The last argument: the scanner's message, then the usage text.
  run_result r = run_tool({"--output-osabi", "FreeBSD", object, "-j"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), std::string(HEXQUILL_BINARY) + ": option requires an argument -- j\n");
}

// A stop signal: the workers finish what they edit and start nothing more;
// what is reported is what one worker would have reported had the signal
// come then, the files edited are the first of the list, and none is half
// written.
TEST(jobs, a_stop_signal_leaves_a_prefix_of_the_list_edited_and_reported)
{
  scratch_dir dir;
  constexpr int count = 20000;
  bytes before = read_file(sample_object("x86_64-linux-gnu"));
  bytes after = before;
  after[7] = 9;
  std::vector<std::string> paths;
  std::string expected_out;
  for (int i = 0; i < count; ++i) {
    std::string name = std::to_string(i);
    name += ".o";
    paths.push_back(dir / name);
    write_file(paths.back(), before);
  }
  write_text(dir / "list", zero_ended(paths));
  int null_in = open("/dev/null", O_RDONLY);
  ASSERT_GE(null_in, 0);
  pid_t pid = start_tool({"--report", "--output-osabi", "FreeBSD", "--jobs=4", "--files0-from=" + dir / "list"},
                         redirect_child(null_in, dir / "out"));
  close(null_in);
  bool started = false;
  for (int tick = 0; tick < 60000 && !started; ++tick) {
    started = read_file(paths[0])[7] == 9;
    if (!started)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGTERM);
  int status = wait_for(pid, std::chrono::minutes(1));
  ASSERT_TRUE(started);
  EXPECT_EQ(status, 128 + SIGTERM);

  size_t edited = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    bytes now = read_file(paths[i]);
    if (now == after) {
      ASSERT_EQ(edited, i) << paths[i] << " edited after one that was not";
      ++edited;
    } else {
      ASSERT_EQ(now, before) << paths[i] << " half written";
    }
  }
  EXPECT_GE(edited, 1u);
  EXPECT_LT(edited, paths.size());
  std::string expected;
  for (size_t i = 0; i < edited; ++i)
    expected += paths[i] + ": EI_OSABI none -> FreeBSD\n";
  expected += "hexquill: " + std::to_string(edited) + " changed, 0 already as wanted, 0 passed over, 0 failed\n";
  bytes out = read_file(dir / "out");
  EXPECT_TRUE(std::string(out.begin(), out.end()) == expected);
}

}  // namespace
