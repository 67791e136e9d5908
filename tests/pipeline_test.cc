// The options for build pipelines: --ignore-unmatched passes over objects
// that the input conditions do not select, --report prints what changed,
// --check changes nothing and says by its status whether anything would.
// Real objects of several machines, classes and types; every row gives
// status, messages, report and the bytes that changed.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/command_line.h"
#include "harness.h"

using namespace hqtest;

namespace {

// The fixtures every row runs on, in this order.
struct fixture {
  // Name of the copy inside the scratch directory; it is also how report lines and messages name
  // the object.
  const char *name;
  const char *target;
};
// Expected messages, report lines and the changed lists all follow this order, so adding or moving
// an entry means editing each row of pipeline_cases(). The mix matters: i386.o is the one 32-bit
// object, and ppc64.o is big-endian, which moves the low byte of a 16-bit header field.
const fixture objects[] = {
    {"x64.o", "x86_64-linux-gnu"},
    {"i386.o", "i386-linux-gnu"},
    {"arm64.o", "aarch64-linux-gnu"},
    {"ppc64.o", "powerpc64-linux-gnu"},
};

// One run of the tool over all the fixtures together. status, out and err describe the run as a
// whole and are compared in full, while changed is indexed like objects.
struct pipeline_case {
  // Becomes part of the test's name, so it must be unique among the rows and hold just letters,
  // digits and underscores, as GoogleTest requires.
  const char *title;
  std::vector<std::string> options;
  int status;
  std::string out;
  std::string err;
  // Per fixture, the offsets that change.
  std::vector<std::vector<size_t>> changed;
};

const std::vector<size_t> none_changed;
// EI_OSABI is byte 7 of e_ident. Being a single byte, it sits at the same offset in both ELF
// classes and both byte orders.
const std::vector<size_t> osabi_byte = {7};

// The last line of a report. The verb is "changed" for a run that writes and "would change" under
// --check; the four counts come in a fixed order, and each object is counted under one of them.
std::string summary(const char *verb, int changed, int unchanged, int passed_over, int failed)
{
  return "hexquill: " + std::to_string(changed) + " " + verb + ", " + std::to_string(unchanged) +
         " already as wanted, " + std::to_string(passed_over) + " passed over, " + std::to_string(failed) +
         " failed\n";
}

// The rows cover three groups: filtering alone, --report, and --check. Rows without --report or
// --check expect an empty standard output, so they also show that no summary is printed unless one
// is asked for. In the --check rows the changed lists are all empty, whatever the status.
std::vector<pipeline_case> pipeline_cases()
{
  // The offsets come from the ELF header: EI_OSABI at 7, EI_ABIVERSION at 8, e_type at 16-17 and
  // e_machine at 18-19. In the k1om row the machine goes from 62, 183 or 21 to 181. All of these
  // fit in one byte, so the little-endian files differ at 18 alone and big-endian ppc64.o at 19
  // alone; i386.o has the wrong class and is passed over. In the row with --output-mach 183,
  // arm64.o already has that number, so its report line names the OSABI and not the machine.
  return {
      {"filter_without_the_option_reports_every_unmatched_object",
       {"--input-mach", "x86_64", "--output-osabi", "FreeBSD"},
       1,
       "",
       tool_error("i386.o: Unmatched e_machine: 3 is not 62\n") +
           tool_error("arm64.o: Unmatched e_machine: 183 is not 62\n") +
           tool_error("ppc64.o: Unmatched e_machine: 21 is not 62\n"),
       {osabi_byte, none_changed, none_changed, none_changed}},
      {"filter_passes_over_unmatched_objects_quietly",
       {"--ignore-unmatched", "--input-mach", "x86_64", "--output-osabi", "FreeBSD"},
       0,
       "",
       "",
       {osabi_byte, none_changed, none_changed, none_changed}},
      {"filter_passes_over_an_unsuitable_output_class",
       {"--ignore-unmatched", "--output-mach", "k1om"},
       0,
       "",
       "",
       {{18}, none_changed, {18}, {19}}},
      {"filter_on_class_and_type",
       {"--ignore-unmatched", "--input-mach", "i386", "--input-type", "rel", "--output-mach", "iamcu"},
       0,
       "",
       "",
       {none_changed, {18}, none_changed, none_changed}},
      {"report_names_each_changed_object_and_field",
       {"--report", "--output-osabi", "FreeBSD"},
       0,
       "x64.o: EI_OSABI none -> FreeBSD\ni386.o: EI_OSABI none -> FreeBSD\n"
       "arm64.o: EI_OSABI none -> FreeBSD\nppc64.o: EI_OSABI none -> FreeBSD\n" +
           summary("changed", 4, 0, 0, 0),
       "",
       {osabi_byte, osabi_byte, osabi_byte, osabi_byte}},
      {"report_gives_fields_in_header_order_with_numbers_where_no_keyword",
       {"--report", "--ignore-unmatched", "--input-mach", "x86_64", "--output-abiversion", "3", "--output-osabi",
        "4", "--output-type", "exec"},
       0,
       "x64.o: e_type rel -> exec, EI_OSABI none -> 4, EI_ABIVERSION 0 -> 3\n" + summary("changed", 1, 0, 3, 0),
       "",
       {{7, 8, 16}, none_changed, none_changed, none_changed}},
      {"report_with_failures_counts_them",
       {"--report", "--input-mach", "i386", "--output-mach", "iamcu"},
       1,
       "i386.o: e_machine i386 -> iamcu\n" + summary("changed", 1, 0, 0, 3),
       tool_error("x64.o: Unmatched input EI_CLASS: 2 is not 1\n") +
           tool_error("arm64.o: Unmatched input EI_CLASS: 2 is not 1\n") +
           tool_error("ppc64.o: Unmatched input EI_CLASS: 2 is not 1\n"),
       {none_changed, {18}, none_changed, none_changed}},
      {"check_writes_nothing_and_exits_2_when_something_would_change",
       {"--check", "--output-osabi", "FreeBSD"},
       2,
       "x64.o: EI_OSABI none -> FreeBSD\ni386.o: EI_OSABI none -> FreeBSD\n"
       "arm64.o: EI_OSABI none -> FreeBSD\nppc64.o: EI_OSABI none -> FreeBSD\n" +
           summary("would change", 4, 0, 0, 0),
       "",
       {none_changed, none_changed, none_changed, none_changed}},
      {"check_exits_0_when_everything_is_as_wanted",
       {"--check", "--output-osabi", "none", "--output-abiversion", "0"},
       0,
       summary("would change", 0, 4, 0, 0),
       "",
       {none_changed, none_changed, none_changed, none_changed}},
      {"check_with_the_filter",
       {"--check", "--ignore-unmatched", "--input-mach", "aarch64", "--output-mach", "183", "--output-osabi", "97"},
       2,
       "arm64.o: EI_OSABI none -> 97\n" + summary("would change", 1, 0, 3, 0),
       "",
       {none_changed, none_changed, none_changed, none_changed}},
      {"check_exits_1_when_anything_fails",
       {"--check", "--input-type", "exec", "--output-osabi", "FreeBSD"},
       1,
       summary("would change", 0, 0, 0, 4),
       tool_error("x64.o: Unmatched e_type: 1 is not 2\n") + tool_error("i386.o: Unmatched e_type: 1 is not 2\n") +
           tool_error("arm64.o: Unmatched e_type: 1 is not 2\n") +
           tool_error("ppc64.o: Unmatched e_type: 1 is not 2\n"),
       {none_changed, none_changed, none_changed, none_changed}},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// pipeline_case. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const pipeline_case &c, std::ostream *os)
{
  *os << c.title;
}

class pipeline : public testing::TestWithParam<pipeline_case> {};

// All four fixtures go to one process, so a row also shows that an object that fails or is passed
// over does not stop the ones after it.
TEST_P(pipeline, status_messages_report_and_bytes)
{
  const pipeline_case &c = GetParam();
  scratch_dir dir;
  // A copy, because the parameter is const and the file names still have to be appended after the
  // row's options.
  std::vector<std::string> args = c.options;
  std::vector<bytes> before;
  for (const fixture &f : objects) {
    // The bytes are read back from the fresh copy before the tool runs, so before[i] belongs to
    // objects[i] and is what the final loop compares with.
    before.push_back(read_file(copy_sample(dir, f.target, f.name)));
    args.push_back(f.name);
  }
  // Running inside the scratch directory lets the bare fixture names serve as arguments, so the
  // expected texts can be constants without a temporary path in them.
  run_result r = run_tool(args, {{}, false, dir.path()});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  // Compares offsets rather than whole files, so a byte changed outside the expected field shows
  // up as an extra offset. An empty list demands an untouched file.
  for (size_t i = 0; i < std::size(objects); ++i)
    EXPECT_EQ(differing_offsets(before[i], read_file(dir / objects[i].name)), c.changed[i]) << objects[i].name;
}

// The lambda names each instance after its title, so one row can be selected with a test filter
// instead of by its index.
INSTANTIATE_TEST_SUITE_P(objects, pipeline, testing::ValuesIn(pipeline_cases()),
                         [](const testing::TestParamInfo<pipeline_case> &info) { return info.param.title; });

// The paths are relative to the scratch directory, as a user in a build
// tree writes them.
TEST(pipeline_archives, check_on_archives_reports_each_member_that_would_change)
{
  scratch_dir dir;
  copy_sample(dir, "x86_64-linux-gnu", "a.o");
  copy_sample(dir, "i386-linux-gnu", "b.o");
  copy_sample(dir, "aarch64-linux-gnu", "c.o");
  write_text(dir / "n.txt", "not an object\n");
  // Three kinds of archive: lib.a holds copies of its members, thin.a (the T modifier) holds
  // references to a.o and c.o on disk, and bad.a has a member that is not an object. The cd comes
  // first so that thin.a records paths relative to the scratch directory, where the tool is run
  // too.
  ASSERT_TRUE(shell("cd " + dir.path() + " && ar rc lib.a a.o b.o c.o && ar rcT thin.a a.o c.o && ar rc bad.a a.o n.txt"));
  // For the thin archive the bytes to watch are those of a.o itself, since an edit through thin.a
  // lands in the file it refers to.
  bytes lib = read_file(dir / "lib.a"), thin_a = read_file(dir / "a.o"), bad = read_file(dir / "bad.a");

  const run_options in_dir{{}, false, dir.path()};
  // Five objects are visited, three in lib.a and two through thin.a. The two x86-64 ones would
  // change; b.o and both visits to c.o are passed over, which gives the counts 2, 0, 3, 0.
  run_result r = run_tool({"--check", "--ignore-unmatched", "--input-mach", "x86_64", "--output-osabi", "FreeBSD",
                           "lib.a", "thin.a"},
                          in_dir);
  EXPECT_EQ(r.status, 2);
  // Parentheses mark a member stored in the archive, square brackets one that a thin archive
  // refers to.
  EXPECT_EQ(r.out, "lib.a(a.o): EI_OSABI none -> FreeBSD\nthin.a[a.o]: EI_OSABI none -> FreeBSD\n" +
                       summary("would change", 2, 0, 3, 0));
  EXPECT_EQ(r.err, "");

  // A member that is not an object fails, unless objects the request does
  // not apply to are passed over.
  r = run_tool({"--check", "--output-osabi", "FreeBSD", "bad.a"}, in_dir);
  // One member would change and one failed: failure outranks the status 2 of a pending change.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "bad.a(a.o): EI_OSABI none -> FreeBSD\n" + summary("would change", 1, 0, 0, 1));
  EXPECT_EQ(r.err, tool_error("bad.a(n.txt): Failed to read ELF header\n"));
  // With --ignore-unmatched the text member moves from the failed count to the passed over count
  // and its message goes away, so the status falls back to the 2 that a.o earns.
  r = run_tool({"--check", "--ignore-unmatched", "--output-osabi", "FreeBSD", "bad.a"}, in_dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "bad.a(a.o): EI_OSABI none -> FreeBSD\n" + summary("would change", 1, 0, 1, 0));
  EXPECT_EQ(r.err, "");

  // Three --check runs have gone over these files by now, one of them with a failure, and none may
  // have left a mark.
  EXPECT_EQ(read_file(dir / "lib.a"), lib);
  EXPECT_EQ(read_file(dir / "a.o"), thin_a);
  EXPECT_EQ(read_file(dir / "bad.a"), bad);

  // The same run that writes makes the check come out clean.
  r = run_tool({"--report", "--ignore-unmatched", "--input-mach", "x86_64", "--output-osabi", "FreeBSD", "lib.a",
                "thin.a"},
               in_dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "lib.a(a.o): EI_OSABI none -> FreeBSD\nthin.a[a.o]: EI_OSABI none -> FreeBSD\n" +
                       summary("changed", 2, 0, 3, 0));
  // The first check again, word for word: the same five objects are visited, but the two that
  // would have changed now count as already wanted. This holds for the copy in lib.a and for a.o
  // on disk, which were edited separately.
  r = run_tool({"--check", "--ignore-unmatched", "--input-mach", "x86_64", "--output-osabi", "FreeBSD", "lib.a",
                "thin.a"},
               in_dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, summary("would change", 0, 2, 3, 0));
}

TEST(pipeline_archives, check_follows_references_into_a_nested_archive)
{
  scratch_dir dir;
  copy_sample(dir, "x86_64-linux-gnu", "a.o");
  copy_sample(dir, "i386-linux-gnu", "b.o");
  // r.a holds its members; t.a is thin and leads into r.a. An edit through t.a must therefore be
  // written inside r.a, at the member's position there, while t.a keeps its bytes.
  ASSERT_TRUE(shell("cd " + dir.path() + " && ar rc r.a a.o b.o && ar rcT t.a r.a"));
  bytes nested = read_file(dir / "r.a"), thin = read_file(dir / "t.a");
  const run_options in_dir{{}, false, dir.path()};

  run_result r = run_tool({"--check", "--output-osabi", "FreeBSD", "t.a"}, in_dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  // The label nests in the same way as the files do: square brackets for the reference from t.a,
  // then parentheses for the member stored in r.a.
  EXPECT_EQ(r.out, "t.a[r.a(a.o)]: EI_OSABI none -> FreeBSD\nt.a[r.a(b.o)]: EI_OSABI none -> FreeBSD\n" +
                       summary("would change", 2, 0, 0, 0));
  EXPECT_EQ(read_file(dir / "r.a"), nested);
  EXPECT_EQ(read_file(dir / "t.a"), thin);

  r = run_tool({"--report", "--output-osabi", "FreeBSD", "t.a"}, in_dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "t.a[r.a(a.o)]: EI_OSABI none -> FreeBSD\nt.a[r.a(b.o)]: EI_OSABI none -> FreeBSD\n" +
                       summary("changed", 2, 0, 0, 0));
  // The members' OSABI bytes inside the nested archive, and nothing else.
  EXPECT_EQ(differing_offsets(nested, read_file(dir / "r.a")), elf_osabi_offsets(nested));
  // The thin archive is unchanged even by the run that writes, as it holds no header of the
  // objects to edit.
  EXPECT_EQ(read_file(dir / "t.a"), thin);

  r = run_tool({"--check", "--output-osabi", "FreeBSD", "t.a"}, in_dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, summary("would change", 0, 2, 0, 0));
}

TEST(pipeline_archives, a_file_that_fails_before_any_object_counts_once)
{
  scratch_dir dir;
  write_text(dir / "short", "abc");
  // One file is too short for an ELF header and one does not exist, so neither gets as far as an
  // object. Each must still add one to the failed count, or the summary would show four zeros
  // beside a status of 1.
  run_result r = run_tool({"--check", "--output-osabi", "FreeBSD", dir / "short", dir / "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, summary("would change", 0, 0, 0, 2));
}

TEST(pipeline_report, names_with_control_characters_are_escaped)
{
  scratch_dir dir;
  copy_sample(dir, "x86_64-linux-gnu", "new\nline.o");
  // The hex escape ends at the dot, which is no hex digit, so the name holds the single byte 1
  // followed by ".o". A letter from a to f in that place would be taken into the escape.
  copy_sample(dir, "x86_64-linux-gnu", "tab\tand\\back\x01.o");
  run_result r =
      run_tool({"--report", "--output-osabi", "FreeBSD", "new\nline.o", "tab\tand\\back\x01.o"}, {{}, false, dir.path()});
  EXPECT_EQ(r.status, 0);
  // The backslash in the name is doubled, so a real backslash can be told from one that starts an
  // escape such as \t or \001.
  EXPECT_EQ(r.out, "new\\nline.o: EI_OSABI none -> FreeBSD\n"
                   "tab\\tand\\\\back\\001.o: EI_OSABI none -> FreeBSD\n" +
                       summary("changed", 2, 0, 0, 0));
}

TEST(pipeline_report, a_report_that_cannot_be_written_fails_the_run)
{
  scratch_dir dir;
  std::string path = copy_sample(dir, "x86_64-linux-gnu");
  // The shell takes the argument after the script as $0 and the next as $1, so the tool's path and
  // the object's path need no quoting. Writes to /dev/full fail with ENOSPC, which stands in for a
  // full disk under standard output.
  run_result r = run_program(
      {"sh", "-c", "exec \"$0\" --report --output-osabi FreeBSD \"$1\" >/dev/full", HEXQUILL_BINARY, path});
  // The status is 1 although the object was edited: a caller that relies on the report must learn
  // that it was lost.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error("Failed to write standard output: No space left on device\n"));
  // The edit itself was made.
  EXPECT_EQ(read_file(path)[7], 9);
}

// --check opens every file read-only: it works where nothing may be written.
class read_only_mount {
public:
  // Creates the directory and mounts an empty tmpfs on it, still writable so that a test can fill
  // it before calling seal(). If the directory could not be made, the mount fails as well, and
  // mounted() tells of both.
  explicit read_only_mount(const std::string &path) : path_(path)
  {
    mkdir(path.c_str(), 0755);
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=4m") == 0;
  }
  // Remounts the same file system read-only. A remount ignores the source and type, hence the null
  // pointers. Call it after the last file is written; false means the file system is still
  // writable.
  bool seal() { return mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
  bool mounted() const { return mounted_; }
  // Unmounts just what the constructor mounted. The object must be declared after the scratch
  // directory it lies in: locals are destroyed in reverse order, so the mount is gone before the
  // directory's own destructor runs.
  ~read_only_mount()
  {
    if (mounted_)
      umount(path_.c_str());
  }

private:
  std::string path_;
  // Stays false until mount() has succeeded, so a failed mount is not followed by an unmount of
  // something else at that path.
  bool mounted_ = false;
};

// Root is not held back by permission bits, so a read-only mount is what makes opening for writing
// fail here. The next test covers permission bits, with an ordinary user.
TEST(pipeline_check, works_on_a_read_only_file_system)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a file system needs root; CI runs as root";
  scratch_dir dir;
  read_only_mount ro(dir / "ro");
  // Without the mount the samples would go into a plain writable directory, and the test would say
  // nothing about read-only file systems.
  ASSERT_TRUE(ro.mounted());
  copy_sample(dir, "x86_64-linux-gnu", "ro/x.o");
  copy_sample(dir, "i386-linux-gnu", "ro/y.o");
  // The archives have to be built before seal(), as ar needs to write here too.
  ASSERT_TRUE(shell("cd " + dir.path() + "/ro && ar rc lib.a x.o y.o && ar rcT thin.a x.o"));
  ASSERT_TRUE(ro.seal());
  run_result r = run_tool({"--check", "--output-osabi", "FreeBSD", "x.o", "lib.a", "thin.a"},
                          {{}, false, dir / "ro"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  // Four lines for two objects on disk: x.o is named directly, copied into lib.a and referred to
  // by thin.a, and y.o is in lib.a. Since nothing is written, the visit through thin.a finds x.o
  // still unedited and reports it again.
  EXPECT_EQ(r.out, "x.o: EI_OSABI none -> FreeBSD\nlib.a(x.o): EI_OSABI none -> FreeBSD\n"
                   "lib.a(y.o): EI_OSABI none -> FreeBSD\nthin.a[x.o]: EI_OSABI none -> FreeBSD\n" +
                       summary("would change", 4, 0, 0, 0));
  // Without --check the same run cannot open the files.
  r = run_tool({"--output-osabi", "FreeBSD", "x.o"}, {{}, false, dir / "ro"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error("Input file 'x.o' is not readable\n"));
}

TEST(pipeline_check, an_unprivileged_user_checks_read_only_files)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "switching to another user needs root; CI runs as root";
  scratch_dir dir;
  std::string path = copy_sample(dir, "x86_64-linux-gnu");
  // The other user must be able to pass through the scratch directory to reach the file; the mode
  // set here does not depend on how the directory was created.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  bytes before = read_file(path);
  // setpriv changes the user and group IDs and drops root's supplementary groups before starting
  // the tool, so mode 0444 really does forbid writing.
  run_result r = run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", HEXQUILL_BINARY,
                              "--check", "--output-osabi", "FreeBSD", path});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, path + ": EI_OSABI none -> FreeBSD\n" + summary("would change", 1, 0, 0, 0));
  EXPECT_EQ(read_file(path), before);
}

// The options the tool had before the pipeline options came: every prefix
// that named one of them alone still names it.
TEST(pipeline_options, old_abbreviations_keep_their_meaning)
{
  // Each option comes with a value it accepts, so a refusal in the loop below points at the name
  // and not at the value. An empty value marks an option that takes none.
  const std::pair<std::string, std::string> old_options[] = {
      {"input-mach", "i386"},       {"output-mach", "i386"},         {"input-type", "rel"},
      {"output-type", "rel"},       {"input-osabi", "HPUX"},         {"output-osabi", "HPUX"},
      {"input-abiversion", "1"},    {"output-abiversion", "1"},      {"enable-x86-feature", "ibt"},
      {"disable-x86-feature", "ibt"}, {"help", ""},                  {"version", ""},
  };
  // Parses one option together with a change and a file name. --output-type=none is there because
  // an input condition alone asks for no change and would end in the usage text. The strings are
  // all in place before their addresses are taken, since growing the vector could move them.
  auto parse = [](const std::string &option) {
    std::vector<std::string> texts = {"hexquill", "--output-type=none", option, "f"};
    std::vector<char *> argv;
    for (std::string &t : texts)
      argv.push_back(t.data());
    argv.push_back(nullptr);
    collecting_sink sink;
    return hexquill::parse_command_line(static_cast<int>(texts.size()), argv.data(), hexquill::argument_order::permute, sink);
  };
  // Counts the comparisons made, so that the loop cannot pass by skipping everything: twelve
  // options with at least two spellings each give the 24 expected at the end.
  int checked = 0;
  for (const auto &[name, value] : old_options) {
    for (size_t length = 1; length <= name.size(); ++length) {
      std::string prefix = name.substr(0, length);
      int starts = 0;
      // Counts the old names that begin with this prefix. For example "i" begins four of them and
      // is skipped, "input-m" begins one and is checked, and "d" begins only disable-x86-feature
      // and is checked too.
      for (const auto &other : old_options)
        starts += other.first.compare(0, length, prefix) == 0 ? 1 : 0;
      // An ambiguous prefix had no meaning to keep. The full name is checked in any case, even if
      // it should also be the start of a longer name.
      if (starts != 1 && prefix != name)
        continue;
      std::string suffix = value.empty() ? "" : "=" + value;
      hexquill::parsed_command full = parse("--" + name + suffix), abbreviated = parse("--" + prefix + suffix);
      SCOPED_TRACE(prefix);
      EXPECT_EQ(abbreviated.what, full.what);
      // Two refusals would compare equal above, so this makes sure that the spellings agree on
      // something accepted.
      EXPECT_NE(abbreviated.what, hexquill::command::usage_error);
      EXPECT_TRUE(abbreviated.request == full.request);
      ++checked;
    }
  }
  // Every option has at least its full name and one shorter prefix.
  EXPECT_GE(checked, 24);
}

TEST(pipeline_options, the_new_options_have_prefixes_of_their_own)
{
  // --ig is the shortest form tried for --ignore-unmatched, because --i also begins the --input
  // options.
  for (const char *prefix : {"--ig", "--r", "--c", "--ignore-unmatched", "--report", "--check"}) {
    std::vector<std::string> texts = {"hexquill", prefix, "--output-osabi=none", "f"};
    std::vector<char *> argv;
    for (std::string &t : texts)
      argv.push_back(t.data());
    argv.push_back(nullptr);
    collecting_sink sink;
    hexquill::parsed_command parsed = hexquill::parse_command_line(4, argv.data(), hexquill::argument_order::permute, sink);
    SCOPED_TRACE(prefix);
    EXPECT_EQ(parsed.what, hexquill::command::edit);
    EXPECT_EQ(sink.text(), "");
    // A row passes if its option set either policy: --ignore-unmatched sets the first and --report
    // the second. --check has no clause of its own, so it passes only by turning reporting on as
    // well.
    bool changed = parsed.request.unmatched == hexquill::unmatched_policy::pass_over ||
                   parsed.request.reporting == hexquill::report_policy::report;
    EXPECT_TRUE(changed);
  }
}

// --deterministic came after --disable-x86-feature: --de and longer name
// it, --d still names the older option (old_abbreviations_keep_their_meaning).
TEST(pipeline_options, deterministic_has_prefixes_of_its_own)
{
  for (const char *prefix : {"--de", "--det", "--deterministic"}) {
    // No other change is requested, so this also shows that --deterministic by itself is enough
    // for an edit.
    std::vector<std::string> texts = {"hexquill", prefix, "f"};
    std::vector<char *> argv;
    for (std::string &t : texts)
      argv.push_back(t.data());
    argv.push_back(nullptr);
    collecting_sink sink;
    hexquill::parsed_command parsed = hexquill::parse_command_line(3, argv.data(), hexquill::argument_order::permute, sink);
    SCOPED_TRACE(prefix);
    EXPECT_EQ(parsed.what, hexquill::command::edit);
    EXPECT_EQ(sink.text(), "");
    EXPECT_EQ(parsed.request.member_headers, hexquill::member_header_policy::deterministic);
    // Puts the one expected field back to its default and compares the rest with a fresh request,
    // which catches a prefix that set something else besides.
    hexquill::edit_request rest = parsed.request;
    rest.member_headers = hexquill::member_header_policy::keep;
    EXPECT_TRUE(rest == hexquill::edit_request{});
  }
}

// --require came after --report: --r and --re still name --report, --req
// and longer name --require; its names and values are checked before any
// file is opened, and a bad one anywhere leaves the request as it was.
TEST(pipeline_options, require_keeps_report_abbreviations_and_checks_its_list)
{
  // Takes the strings by value to have writable storage for argv, and the sink from the caller, so
  // that each case can look at its own messages.
  auto parse = [](std::vector<std::string> texts, collecting_sink &sink) {
    std::vector<char *> argv;
    for (std::string &t : texts)
      argv.push_back(t.data());
    argv.push_back(nullptr);
    return hexquill::parse_command_line(static_cast<int>(texts.size()), argv.data(),
                                        hexquill::argument_order::permute, sink);
  };
  collecting_sink quiet;
  // The full spelling is the reference for the shorter ones. --r and --re also begin --require, so
  // they are the prefixes that the newer option could have made ambiguous.
  hexquill::parsed_command report = parse({"hexquill", "--report", "--output-osabi=none", "f"}, quiet);
  for (const char *prefix : {"--r", "--re", "--rep", "--report"}) {
    SCOPED_TRACE(prefix);
    collecting_sink sink;
    hexquill::parsed_command parsed = parse({"hexquill", prefix, "--output-osabi=none", "f"}, sink);
    EXPECT_EQ(parsed.what, hexquill::command::edit);
    EXPECT_EQ(sink.text(), "");
    EXPECT_TRUE(parsed.request == report.request);
  }
  using key = hexquill::hardening_key;
  struct list_case {
    const char *option;
    std::vector<std::pair<key, std::string>> wanted;
  };
  // A name without a value asks for the reading a hardened file would give: "full" for relro,
  // "yes" for pie, nx, canary, fortify_source and bindnow, "no" for rpath, runpath, symbols,
  // textrel and rwx. When a name is repeated the last one counts, so relro=partial,relro ends as
  // "full".
  const list_case lists[] = {
      {"--req=canary", {{key::canary, "yes"}}},
      {"--require=relro=full,pie,canary,fortify_source,nx",
       {{key::relro, "full"}, {key::pie, "yes"}, {key::canary, "yes"}, {key::fortify_source, "yes"}, {key::nx, "yes"}}},
      {"--require=relro=partial,relro", {{key::relro, "full"}}},
      {"--require=rpath=/opt/lib,runpath,symbols,textrel,rwx,bindnow,pie=static-pie",
       {{key::bindnow, "yes"}, {key::pie, "static-pie"}, {key::rpath, "/opt/lib"}, {key::runpath, "no"},
        {key::symbols, "no"}, {key::textrel, "no"}, {key::rwx, "no"}}},
  };
  for (const list_case &c : lists) {
    SCOPED_TRACE(c.option);
    collecting_sink sink;
    hexquill::parsed_command parsed = parse({"hexquill", c.option, "f"}, sink);
    EXPECT_EQ(parsed.what, hexquill::command::edit);
    EXPECT_EQ(sink.text(), "");
    // Starts with nothing required and fills in the listed keys, using the key's number as the
    // index. The whole table is then compared, so a key set without being asked for fails the case
    // as well.
    hexquill::hardening_requirements wanted{};
    for (const auto &[k, value] : c.wanted)
      wanted[static_cast<size_t>(k)] = value;
    EXPECT_EQ(parsed.request.required, wanted);
    // Alone, a gate: nothing is written, and every object is reported on.
    EXPECT_EQ(parsed.request.writes, hexquill::write_policy::check_only);
    EXPECT_EQ(parsed.request.reporting, hexquill::report_policy::report);
  }
  // The order in which the message lists the valid names; it is part of the expected text.
  const std::string names = "relro, bindnow, pie, nx, canary, fortify_source, rpath, runpath, symbols, textrel, rwx";
  // Empty parts are refused, not skipped: the comma at the end of "canary," leaves an empty name,
  // and nx= an empty value, which is why those messages have two spaces in a row. A value is
  // checked against its own name's choices, so "full" is offered for relro but not for nx.
  const std::pair<const char *, std::string> refused[] = {
      {"--require=nothing", "Unknown hardening reading: nothing (valid names: " + names + ")"},
      {"--require=fortified", "Unknown hardening reading: fortified (valid names: " + names + ")"},
      {"--require=canary,", "Unknown hardening reading:  (valid names: " + names + ")"},
      {"--require=relro=half", "Invalid value for relro: half (use full, partial or no)"},
      {"--require=pie=dso", "Invalid value for pie: dso (use yes, static-pie or no)"},
      {"--require=nx=", "Invalid value for nx:  (use yes or no)"},
      {"--require=rpath=", "Invalid value for rpath:  (use no or a path)"},
  };
  for (const auto &[option, message] : refused) {
    SCOPED_TRACE(option);
    collecting_sink sink;
    hexquill::parsed_command parsed = parse({"hexquill", option, "f"}, sink);
    // A bad value is a result of its own, distinct from usage_error, and the sink must hold
    // exactly one message.
    EXPECT_EQ(parsed.what, hexquill::command::invalid_value);
    EXPECT_EQ(sink.text(), "hexquill: Error: " + message + "\n");
  }
}

// Executables for the feature options, linked by the system linker.
struct executable {
  const char *name;
  const char *flags;
};
// "both" must stay first: the report test takes before[0] as the file that changes and expects the
// others to keep their bytes. The flags give one file with both feature bits, one with IBT alone,
// one without the property, and one for a machine that has no x86 features.
const executable executables[] = {
    {"both", "-fcf-protection=full -Wl,-z,force-ibt -Wl,-z,shstk"},
    {"ibt-only", "-fcf-protection=branch -Wl,-z,force-ibt"},
    {"plain", ""},
    {"arm64", "--target=aarch64-linux-gnu"},
};

// Returns void because the ASSERT macros leave the function with a plain return.
void build_executables(const scratch_dir &dir)
{
  // The program is linked but not run, so an endless loop will do as its entry point. With no C
  // library or startup code needed, the same source also links for AArch64 without a sysroot.
  write_text(dir / "p.c", "int counter;\nvoid entry(void) { for (;;) ++counter; }\n");
  for (const executable &e : executables)
    ASSERT_TRUE(shell("cd " + dir.path() + " && clang -O1 -nostdlib -static -Wl,-e,entry -fuse-ld=lld " + e.flags +
                      " p.c -o " + e.name));
}

TEST(pipeline_features, ci_check_lists_exactly_the_executables_that_lack_a_bit)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "switching to another user needs root; CI runs as root";
  scratch_dir dir;
  build_executables(dir);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::vector<bytes> before;
  // Both features are requested in one run, so the wanted mask is IBT|SHSTK, and a file with just
  // one of them still counts as lacking.
  std::vector<std::string> args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", HEXQUILL_BINARY,
                                   "--check", "--enable-x86-feature", "ibt", "--enable-x86-feature", "shstk",
                                   "--ignore-unmatched"};
  for (const executable &e : executables) {
    ASSERT_EQ(chmod((dir / e.name).c_str(), 0555), 0);
    before.push_back(read_file(dir / e.name));
    args.push_back(e.name);
  }
  run_result r = run_program(args, {{}, false, dir.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  // "both" is already as wanted and arm64 is passed over, so neither gets a line. "plain" has no
  // property to set a bit in, yet under --check it counts as one that would change, which makes
  // the check fail for it too.
  EXPECT_EQ(r.out, "ibt-only: x86 feature IBT -> IBT|SHSTK\n"
                   "plain: x86 feature property absent, wanted IBT|SHSTK; rebuild with -fcf-protection=full\n" +
                       summary("would change", 2, 1, 1, 0));
  for (size_t i = 0; i < std::size(executables); ++i)
    EXPECT_EQ(read_file(dir / executables[i].name), before[i]) << executables[i].name;
}

TEST(pipeline_features, report_names_the_mask_change_and_passes_over_other_machines)
{
  scratch_dir dir;
  build_executables(dir);
  std::vector<bytes> before;
  std::vector<std::string> args = {"--report", "--disable-x86-feature", "shstk", "--enable-x86-feature", "ibt"};
  for (const executable &e : executables) {
    before.push_back(read_file(dir / e.name));
    args.push_back(e.name);
  }
  const run_options in_dir{{}, false, dir.path()};
  run_result r = run_tool(args, in_dir);
  EXPECT_EQ(r.status, 0);
  // Without --ignore-unmatched the other machine is named, as before.
  EXPECT_EQ(r.err, tool_error("arm64: Not an i386 nor x86-64 ELF file\n"));
  // Here "plain" is counted as passed over together with arm64, unlike under --check, because a
  // run that writes cannot add the missing property. ibt-only already has the wanted mask and is
  // the one in the second count. The status stays 0 despite the message about arm64.
  EXPECT_EQ(r.out, "both: x86 feature IBT|SHSTK -> IBT\n"
                   "plain: x86 feature property absent, wanted IBT; rebuild with -fcf-protection=full\n" +
                       summary("changed", 1, 1, 2, 0));
  // One bit of the mask: the SHSTK bit's byte alone.
  EXPECT_EQ(differing_offsets(before[0], read_file(dir / "both")).size(), 1u);
  for (size_t i = 1; i < std::size(executables); ++i)
    EXPECT_EQ(read_file(dir / executables[i].name), before[i]) << executables[i].name;
  // A second opinion from readelf. The newline in the pattern matters: it rules out a longer list
  // in which another feature follows IBT.
  EXPECT_NE(readelf("-n", dir / "both").find("x86 feature: IBT\n"), std::string::npos);

  // The header and the mask of one object make one line.
  args = {"--report", "--ignore-unmatched", "--output-osabi", "FreeBSD", "--enable-x86-feature", "shstk", "both",
          "arm64"};
  r = run_tool(args, in_dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // "both" starts from IBT because the earlier run removed SHSTK. The feature does not apply to
  // arm64, but its OSABI was still edited, so it counts as changed and not as passed over.
  EXPECT_EQ(r.out, "both: EI_OSABI none -> FreeBSD, x86 feature IBT -> IBT|SHSTK\n"
                   "arm64: EI_OSABI none -> FreeBSD\n" +
                       summary("changed", 2, 0, 0, 0));
}

}  // namespace
