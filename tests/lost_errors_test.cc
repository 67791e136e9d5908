// Errors that must not be lost: a read or write that fails anywhere in a
// walk is a message and a failure, never an end of file; hostile or odd
// input ends only its own file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "edit/edit_file.h"
#include "elf/property_names.h"
#include "harness.h"

using namespace hqtest;

namespace {

// Opens as the tool does and fails the Nth positioned read or write (counted
// together, from 1) with EIO; 0 fails none.
class failing_opener final : public hexquill::file_opener {
public:
  explicit failing_opener(int fail_at) : fail_at_(fail_at) {}
  hexquill::expected<int, int> open_file(const char *path, hexquill::file_access access) const override
  {
    return system.open_file(path, access);
  }
  hexquill::expected<size_t, int> read_at(int fd, unsigned char *buffer, size_t size, int64_t offset) const override
  {
    if (++calls == fail_at_)
      return hexquill::unexpected<int>{EIO};
    return hexquill::system_read_at(fd, buffer, size, offset);
  }
  hexquill::expected<size_t, int> write_at(int fd, const unsigned char *bytes, size_t size,
                                           int64_t offset) const override
  {
    if (++calls == fail_at_)
      return hexquill::unexpected<int>{EIO};
    return hexquill::system_write_at(fd, bytes, size, offset);
  }
  mutable int calls = 0;

private:
  int fail_at_;
  hexquill::system_opener system;
};

// Messages and the counts a summary is made of, as the tool's console keeps
// them.
class tally_sink final : public hexquill::diag_sink, public hexquill::outcome_sink {
public:
  void tool_message(const char *text, size_t length) override { messages.append(text, length); }
  void plain_message(const char *text, size_t length) override { messages.append(text, length); }
  void object_done(const hexquill::object_name &, const hexquill::object_outcome &outcome) override
  {
    if (outcome.verdict == hexquill::object_verdict::failed)
      ++failed;
    else if (outcome.verdict == hexquill::object_verdict::changed)
      ++changed;
  }
  std::string messages;
  int failed = 0;
  int changed = 0;
};

struct walk_case {
  const char *what;
  std::string argument;            // the file argument, in the fixture directory
  std::vector<std::string> files;  // every file the walk may write
  bool features = false;           // also clears IBT, through the program headers
  bool mark = false;               // also sets SHSTK in the objects' x86 feature property
};

// x.o and y.o of two machines, regular lib.a, thin t.a of both, and thin
// n.a that refers into lib.a. The same again with c.o and d.o, whose x86
// feature property has IBT only: clib.a, ct.a and cn.a.
struct fixture {
  scratch_dir dir;
  fixture()
  {
    copy_sample(dir, "x86_64-linux-gnu", "x.o");
    copy_sample(dir, "i386-linux-gnu", "y.o");
    EXPECT_TRUE(shell("cd '" + dir.path() +
                      "' && ar rc lib.a x.o y.o && ar rcT t.a x.o y.o && ar rcT n.a lib.a"));
    const std::string source = "int twice(int x) { return 2 * x; }\n";
    compile_object("x86_64-linux-gnu", source, dir / "c.o", "-fcf-protection=branch");
    compile_object("i386-linux-gnu", source, dir / "d.o", "-fcf-protection=branch");
    EXPECT_TRUE(shell("cd '" + dir.path() +
                      "' && ar rc clib.a c.o d.o && ar rcT ct.a c.o d.o && ar rcT cn.a clib.a"));
    write_text(dir / "p.c", "void entry(void) { for (;;) ; }\n");
    EXPECT_TRUE(shell("cd '" + dir.path() +
                      "' && gcc -O1 -nostdlib -static -Wl,-e,entry -fcf-protection=full -Wl,-z,ibt p.c -o p"));
  }
};

TEST(lost_errors, an_injected_failure_at_any_read_or_write_is_a_message_and_a_failure)
{
  const std::vector<walk_case> cases{
      {"regular", "lib.a", {"lib.a"}},
      {"thin", "t.a", {"t.a", "x.o", "y.o"}},
      {"nested", "n.a", {"n.a", "lib.a"}},
      {"plain", "x.o", {"x.o"}},
      {"executable and its feature mask", "p", {"p"}, true},
      {"--mark on a relocatable object", "c.o", {"c.o"}, false, true},
      {"--mark on thin members", "ct.a", {"ct.a", "c.o", "d.o"}, false, true},
      {"--mark on nested members", "cn.a", {"cn.a", "clib.a"}, false, true},
  };
  int runs = 0;
  for (const walk_case &c : cases) {
    SCOPED_TRACE(c.what);
    fixture f;
    std::vector<bytes> pristine;
    for (const std::string &file : c.files)
      pristine.push_back(read_file(f.dir / file));
    auto restore = [&] {
      for (size_t i = 0; i < c.files.size(); ++i)
        write_file(f.dir / c.files[i], pristine[i]);
    };
    auto run = [&](failing_opener &opener, tally_sink &sink) {
      hexquill::edit_request request;
      request.header.output_osabi = 9;
      request.header.output_abiversion = 3;
      if (c.features)
        request.disable_features = 1;
      if (c.mark) {
        std::optional<hexquill::property_bit_name> shstk = hexquill::find_property_name("shstk");
        EXPECT_TRUE(shstk.has_value());
        if (shstk)
          request.properties[static_cast<size_t>(shstk->kind())].set = shstk->bit;
      }
      hexquill::digest_request(request);
      const hexquill::edit_context context{request, sink, opener, nullptr, &sink};
      return hexquill::edit_one_file(context, (f.dir / c.argument).c_str());
    };

    // The unfaulted run: what every other run either matches or fails.
    failing_opener clean(0);
    tally_sink clean_sink;
    ASSERT_EQ(run(clean, clean_sink), hexquill::status::ok);
    ASSERT_EQ(clean_sink.messages, "");
    ASSERT_GT(clean_sink.changed, 0);
    std::vector<bytes> edited;
    size_t edited_bytes = 0;
    for (size_t i = 0; i < c.files.size(); ++i) {
      edited.push_back(read_file(f.dir / c.files[i]));
      edited_bytes += differing_offsets(pristine[i], edited.back()).size();
    }
    // Per object the OS/ABI byte, the ABI version byte and, when marked,
    // the one byte of the feature mask that holds SHSTK.
    if (c.mark) {
      EXPECT_EQ(edited_bytes, 3u * static_cast<size_t>(clean_sink.changed));
    }

    for (int n = 1;; ++n) {
      SCOPED_TRACE("failing call " + std::to_string(n));
      restore();
      failing_opener opener(n);
      tally_sink sink;
      hexquill::status result = run(opener, sink);
      ++runs;
      bool faulted = opener.calls >= n;
      bool same = true;
      for (size_t i = 0; i < c.files.size(); ++i) {
        bytes now = read_file(f.dir / c.files[i]);
        same = same && now == edited[i];
        // Whatever happened, only bytes the edit changes may differ.
        for (size_t at : differing_offsets(pristine[i], now))
          EXPECT_NE(pristine[i][at], edited[i][at]) << c.files[i] << " byte " << at;
      }
      if (result == hexquill::status::ok) {
        // Done as without the fault, silently.
        EXPECT_TRUE(same);
        EXPECT_EQ(sink.messages, "");
        EXPECT_EQ(sink.failed, 0);
      } else {
        EXPECT_TRUE(faulted);
        EXPECT_NE(sink.messages.find("Input/output error"), std::string::npos) << sink.messages;
        // A file that fails without an object counts once in the summary.
        EXPECT_LE(sink.failed, 1);
      }
      if (!faulted)
        break;
    }
  }
  // The number of runs, for the record.
  RecordProperty("fault_injection_runs", runs);
  std::printf("fault-injection runs: %d\n", runs);
  EXPECT_GT(runs, 20);
}

std::string summary(int changed, int unchanged, int passed_over, int failed)
{
  return "hexquill: " + std::to_string(changed) + " changed, " + std::to_string(unchanged) +
         " already as wanted, " + std::to_string(passed_over) + " passed over, " + std::to_string(failed) +
         " failed\n";
}

// Opens as the tool does, except that one path refuses to be opened for
// writing, as a file of mode 0444 refuses a user who is not its owner.
class write_refusing_opener final : public hexquill::file_opener {
public:
  explicit write_refusing_opener(std::string path) : path_(std::move(path)) {}
  hexquill::expected<int, int> open_file(const char *path, hexquill::file_access access) const override
  {
    if (path_ == path && access == hexquill::file_access::read_write)
      return hexquill::unexpected<int>{EACCES};
    return system.open_file(path, access);
  }

private:
  std::string path_;
  hexquill::system_opener system;
};

TEST(lost_errors, a_thin_archive_that_cannot_be_written_is_read_and_its_members_edited)
{
  fixture f;
  bytes thin = read_file(f.dir / "t.a"), lib = read_file(f.dir / "lib.a");
  for (const char *argument : {"t.a", "lib.a"}) {
    SCOPED_TRACE(argument);
    write_refusing_opener opener(f.dir / argument);
    tally_sink sink;
    hexquill::edit_request request;
    request.header.output_osabi = 9;
    hexquill::digest_request(request);
    const hexquill::edit_context context{request, sink, opener, nullptr, &sink};
    hexquill::status result = hexquill::edit_one_file(context, (f.dir / argument).c_str());
    if (std::string(argument) == "t.a") {
      EXPECT_EQ(result, hexquill::status::ok);
      EXPECT_EQ(sink.messages, "");
      EXPECT_EQ(sink.changed, 2);
      EXPECT_EQ(read_file(f.dir / "t.a"), thin);
      EXPECT_EQ(readelf("--file-header", f.dir / "x.o").find("FreeBSD") != std::string::npos, true);
    } else {
      // A regular archive is written: refused as before.
      EXPECT_EQ(result, hexquill::status::failed);
      EXPECT_EQ(sink.messages, tool_error("Input file '" + (f.dir / "lib.a") + "' is not readable\n"));
      EXPECT_EQ(read_file(f.dir / "lib.a"), lib);
    }
  }
}

TEST(lost_errors, a_long_name_table_that_cannot_be_allocated_ends_only_its_archive)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under the address-space limit";
#endif
  fixture f;
  // A sparse archive whose table claims 1 GiB; the run may hold far less.
  std::string header = "//                                              1073741824`\n";
  ASSERT_EQ(header.size(), 60u);
  write_text(f.dir / "huge.a", "!<arch>\n" + header);
  ASSERT_TRUE(shell("truncate -s 1073741900 '" + (f.dir / "huge.a") + "'"));
  bytes before = read_file(f.dir / "x.o");
  std::string out;
#ifdef HEXQUILL_EMULATED_TOOL
  // The emulator itself needs more address space than the limit leaves;
  // it gives the tool less by its own setting instead.
  const char *limit = "export QEMU_RESERVED_VA=0x30000000";
#else
  const char *limit = "ulimit -v 200000";
#endif
  bool ok = shell("cd '" + f.dir.path() + "' && " + limit + " && '" HEXQUILL_BINARY
                  "' --report --output-osabi FreeBSD huge.a x.o 2>err; echo $? >status",
                  &out);
  ASSERT_TRUE(ok);
  EXPECT_EQ(out, "x.o: EI_OSABI none -> FreeBSD\n" + summary(1, 0, 0, 1));
  EXPECT_EQ(read_file(f.dir / "status"), bytes({'1', '\n'}));
  bytes err = read_file(f.dir / "err");
  EXPECT_EQ(std::string(err.begin(), err.end()), tool_error("Out of memory reading long symbol names in archive\n"));
  std::vector<size_t> changed = differing_offsets(before, read_file(f.dir / "x.o"));
  EXPECT_EQ(changed, std::vector<size_t>{7});
}

TEST(lost_errors, content_without_the_elf_magic_is_passed_over_only_when_asked)
{
  fixture f;
  write_text(f.dir / "script", "#!/bin/sh\nexit 0\n");
  write_text(f.dir / "empty", "");
  write_text(f.dir / "tiny", "\x7f" "EL");
  write_text(f.dir / "n.txt", "not an object\n");
  // The magic, then a class that is neither 1 nor 2: damaged, not foreign.
  bytes damaged = read_file(f.dir / "x.o");
  damaged[4] = 7;
  write_file(f.dir / "bad.o", damaged);
  ASSERT_TRUE(shell("cd '" + f.dir.path() + "' && ar rc mixed.a x.o n.txt && ar rcT mixedt.a n.txt y.o"));
  bytes mixed = read_file(f.dir / "mixed.a"), x = read_file(f.dir / "x.o"), y = read_file(f.dir / "y.o");
  const run_options in_dir{{}, false, f.dir.path()};
  struct row {
    const char *argument;
    const char *display;  // of the object that is not ELF
    int changed;
  };
  for (const row &r : {row{"script", "script", 0}, row{"empty", "empty", 0}, row{"tiny", "tiny", 0},
                       row{"mixed.a", "mixed.a(n.txt)", 1}, row{"mixedt.a", "mixedt.a[n.txt]", 1}}) {
    SCOPED_TRACE(r.argument);
    bool empty_or_short = std::string(r.argument) == "empty" || std::string(r.argument) == "tiny";
    run_result plain = run_tool({"--check", "--output-osabi", "FreeBSD", r.argument}, in_dir);
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, tool_error(std::string(r.display) + (empty_or_short ? ": Failed to read file's magic number\n"
                                                                            : ": Failed to read ELF header\n")));
    run_result passed = run_tool({"--check", "--ignore-unmatched", "--output-osabi", "FreeBSD", r.argument}, in_dir);
    EXPECT_EQ(passed.status, r.changed != 0 ? 2 : 0);
    EXPECT_EQ(passed.err, "");
    EXPECT_NE(passed.out.find(summary(r.changed, 0, 1, 0).replace(10 + std::to_string(r.changed).size(), 8, " would change")),
              std::string::npos)
        << passed.out;
  }
  run_result bad = run_tool({"--ignore-unmatched", "--output-osabi", "FreeBSD", "bad.o"}, in_dir);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, tool_error("bad.o: Failed to read ELF header\n"));
  EXPECT_EQ(read_file(f.dir / "bad.o"), damaged);
  EXPECT_EQ(read_file(f.dir / "mixed.a"), mixed);
  EXPECT_EQ(read_file(f.dir / "x.o"), x);
  EXPECT_EQ(read_file(f.dir / "y.o"), y);
}

TEST(lost_errors, the_summary_counts_every_failure_the_walk_prints)
{
  fixture f;
  copy_sample(f.dir, "x86_64-linux-gnu", "z.o");
  // y.o is i386 (unmatched), gone.o is missing and ends the walk, so z.o
  // is never reached.
  copy_sample(f.dir, "x86_64-linux-gnu", "gone.o");
  ASSERT_TRUE(shell("cd '" + f.dir.path() + "' && ar rcT t2.a x.o y.o gone.o z.o && rm gone.o"));
  run_result r = run_tool({"--report", "--input-mach", "x86_64", "--output-osabi", "FreeBSD", "t2.a"},
                          {{}, false, f.dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error("t2.a[y.o]: Unmatched e_machine: 3 is not 62\n") +
                       tool_error("Input file 'gone.o' is not readable\n"));
  EXPECT_EQ(r.out, "t2.a[x.o]: EI_OSABI none -> FreeBSD\n" + summary(1, 0, 0, 2));
  EXPECT_EQ(readelf("--file-header", f.dir / "z.o").find("FreeBSD"), std::string::npos);
}

TEST(lost_errors, control_characters_in_names_are_escaped_in_messages)
{
  fixture f;
  // A thin member whose name holds an escape and a newline, and whose file
  // is missing.
  std::string name = "a\x1b[2Jb\\c";
  std::string table = name + "/\n";
  char size_field[11];
  snprintf(size_field, sizeof size_field, "%-10zu", table.size());
  std::string archive = "!<thin>\n//                                              " + std::string(size_field) + "`\n" +
                        table + "/0              0           0     0     644     100       `\n";
  write_text(f.dir / "esc.a", archive);
  run_result r = run_tool({"--output-osabi", "FreeBSD", "esc.a"}, {{}, false, f.dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error("Input file 'a\\033[2Jb\\\\c' is not readable\n"));
  // A name without control characters is printed as it stands.
  run_result plain = run_tool({"--output-osabi", "FreeBSD", "back\\slash"}, {{}, false, f.dir.path()});
  EXPECT_EQ(plain.err, tool_error("'back\\slash': No such file\n"));
}

TEST(lost_errors, a_program_header_entry_size_other_than_the_class_record_is_an_invalid_table)
{
  scratch_dir dir;
  write_text(dir / "p.c", "void entry(void) { for (;;) ; }\n");
  ASSERT_TRUE(shell("cd '" + dir.path() +
                    "' && gcc -O1 -nostdlib -static -Wl,-e,entry -fcf-protection=full -Wl,-z,ibt p.c -o p"));
  bytes good = read_file(dir / "p");
  ASSERT_EQ(good[4], 2);  // 64-bit: entries of 56 bytes at e_phentsize (byte 54)
  ASSERT_EQ(good[54] | good[55] << 8, 56);
  bytes wide = good;
  wide[54] = 64;
  write_file(dir / "p", wide);
  run_result r = run_tool_on({"--disable-x86-feature", "ibt"}, dir / "p");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error(dir / "p" + ": Invalid program header table\n"));
  EXPECT_EQ(read_file(dir / "p"), wide);
}

TEST(lost_errors, a_response_file_that_is_a_pipe_is_read_to_its_end)
{
  fixture f;
  bytes before = read_file(f.dir / "x.o");
  std::string out;
  ASSERT_TRUE(shell("cd '" + f.dir.path() + "' && printf -- '--output-osabi\\nFreeBSD\\n' | '" HEXQUILL_BINARY
                    "' --report @/dev/stdin x.o",
                    &out));
  EXPECT_EQ(out, "x.o: EI_OSABI none -> FreeBSD\n" + summary(1, 0, 0, 0));
  EXPECT_EQ(differing_offsets(before, read_file(f.dir / "x.o")), std::vector<size_t>{7});
}

// Starts the tool, sends signal_number after delay; its exit status, or
// 128 + the signal that ended it.
int run_and_signal(const std::vector<std::string> &args, const std::string &out_path, int signal_number,
                   std::chrono::microseconds delay)
{
  // A signal that lands before the child opens it must find it empty.
  write_text(out_path, "");
  pid_t pid = start_tool(args, redirect_child(STDIN_FILENO, out_path));
  std::this_thread::sleep_for(delay);
  kill(pid, signal_number);
  return wait_for(pid);
}

TEST(lost_errors, a_stop_signal_waits_for_the_header_and_ends_the_run_by_that_signal)
{
  scratch_dir dir;
  // Members of odd sizes, so the headers sit at every even offset and many
  // straddle a page boundary.
  bytes object = read_file(sample_object("x86_64-linux-gnu"));
  ASSERT_TRUE(shell("mkdir '" + dir.path() + "/objs'"));
  constexpr int members = 2000;
  for (int i = 0; i < members; ++i) {
    bytes padded = object;
    padded.resize(object.size() + static_cast<size_t>(i % 61) * 2 + 1, 0);
    write_file(dir / ("objs/m" + std::to_string(i) + ".o"), padded);
  }
  ASSERT_TRUE(shell("cd '" + dir.path() + "/objs' && ls | xargs ar qcS ../big.a"));
  bytes before = read_file(dir / "big.a");
  std::vector<size_t> osabi = elf_osabi_offsets(before);
  ASSERT_EQ(osabi.size(), static_cast<size_t>(members));
  int straddling = 0;
  for (size_t at : osabi)
    straddling += (at - 7) / 4096 != (at - 7 + 19) / 4096;
  ASSERT_GT(straddling, 5);

  // bytes 7, 8, 16, 17 and 18, 19 change: one write of 13 bytes.
  const std::vector<std::string> edit{"--report", "--output-osabi", "FreeBSD", "--output-abiversion", "3",
                                      "--output-type", "exec", "--output-mach", "x86-64"};
  std::string finished = dir / "finished.a";
  copy_file(dir / "big.a", finished);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> args = edit;
  args.push_back(finished);
  ASSERT_EQ(run_tool(args).status, 0);
  auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  bytes done = read_file(finished);

  int stopped_midway = 0;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int round = 0; round < 24; ++round) {
    int signal_number = signals[round % 4];
    SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(signal_number));
    std::string path = dir / "stopped.a";
    copy_file(dir / "big.a", path);
    args = edit;
    args.push_back(path);
    int status = run_and_signal(args, dir / "out", signal_number, full * (round % 12 + 1) / 12);
    bytes now = read_file(path);
    size_t new_headers = 0;
    for (size_t at : osabi) {
      size_t header = at - 7;
      bool all_old = true, all_new = true;
      for (size_t i = header; i < header + 20; ++i) {
        all_old = all_old && now[i] == before[i];
        all_new = all_new && now[i] == done[i];
      }
      EXPECT_TRUE(all_old || all_new) << "header at " << header;
      new_headers += all_new && !all_old;
    }
    bytes out = read_file(dir / "out");
    std::string text(out.begin(), out.end());
    if (status != 0) {
      EXPECT_EQ(status, 128 + signal_number);
      // The summary counts exactly the headers that were written; none is
      // printed only when the signal came before the run could catch it.
      if (text.empty())
        EXPECT_EQ(new_headers, 0u);
      else
        EXPECT_EQ(text.substr(text.size() - summary(static_cast<int>(new_headers), 0, 0, 0).size()),
                  summary(static_cast<int>(new_headers), 0, 0, 0));
      if (new_headers > 0 && new_headers < osabi.size())
        ++stopped_midway;
      // The same command again finishes the job.
      ASSERT_EQ(run_tool(args).status, 0);
      EXPECT_EQ(read_file(path), done);
    } else {
      EXPECT_EQ(now, done);
    }
  }
  EXPECT_GT(stopped_midway, 0);
}

}  // namespace
