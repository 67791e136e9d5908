// Helpers shared by the tests: run the built tool, build real fixtures with
// the system toolchain, compare files byte by byte.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/diag.h"
#include "edit/edit_context.h"
#include "support/file_opener.h"

namespace hqtest {

using bytes = std::vector<unsigned char>;

struct run_result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct run_options {
  std::vector<std::string> env;  // extra "NAME=value" entries
  bool posixly_correct = false;  // POSIXLY_CORRECT is removed unless set here
  std::string cwd;               // working directory; empty: inherit
  // Runs in the child just before the exec (limits, signals); async-signal-safe calls only.
  std::function<void()> in_child = nullptr;
};

// An open's result as an opener gives it: the descriptor, or errno.
hexquill::expected<int, int> opened_fd(int fd);

// Runs the built hexquill with the given arguments (element 0 is added).
run_result run_tool(const std::vector<std::string> &args, const run_options &options = {});
// Runs the built hexquill with the given arguments followed by path.
run_result run_tool_on(std::vector<std::string> args, const std::string &path);
// Runs any program; argv[0] is looked up in PATH.
run_result run_program(const std::vector<std::string> &argv, const run_options &options = {});
// Starts argv in a child (argv[0] looked up in PATH); in_child runs there
// just before the exec, to change descriptors, limits or signals, with
// async-signal-safe calls only. Aborts the test binary if the fork fails.
pid_t start_program(const std::vector<std::string> &argv, const std::function<void()> &in_child = {});
// Starts the built hexquill with the given arguments (element 0 is added).
pid_t start_tool(const std::vector<std::string> &args, const std::function<void()> &in_child = {});
// Waits for a started child: its exit status, or 128 + signal.
int wait_for(pid_t pid);
// The same, but a child still running after limit is killed and reported as
// -1: a guard that keeps a broken tool from hanging the suite.
int wait_for(pid_t pid, std::chrono::milliseconds limit);
// For start_tool's in_child: standard input from in_fd, standard output to
// a new file at out_path (both, or the child ends with 126).
std::function<void()> redirect_child(int in_fd, const std::string &out_path);
// Runs a shell command; true when it exits 0. Output is captured into *output if given.
bool shell(const std::string &command, std::string *output = nullptr);

// The linker for every target the compiler builds for, as a shell word.
inline constexpr char any_target_linker[] = "ld.lld";

// "hexquill: Error: " + text
std::string tool_error(const std::string &text);

bytes read_file(const std::string &path);
void write_file(const std::string &path, const bytes &data);
void write_text(const std::string &path, const std::string &text);
void copy_file(const std::string &from, const std::string &to);
bool file_exists(const std::string &path);

// A 60-byte ar member header: name and size as given (texts, so that
// damaged values fit), blank padded; date, owner and group 0, mode 644.
std::string ar_header(const std::string &name, const std::string &size, const std::string &fmag = "`\n");

// Offsets at which two equally long byte strings differ; a length
// difference is reported as one entry per extra byte after the shorter end.
std::vector<size_t> differing_offsets(const bytes &a, const bytes &b);

// A fresh directory, removed with everything in it when the object dies.
class scratch_dir {
public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// One directory for the fixtures a test program builds once and its tests
// copy; removed when the program exits.
scratch_dir &fixture_dir();

// Tool locations (llvm-readelf and yaml2obj may live only under /usr/lib/llvm-14/bin).
std::string llvm_tool(const std::string &name);

// Compiles C source for a target triple ("x86_64-linux-gnu", "i386-linux-gnu",
// "powerpc64-linux-gnu", "s390x-linux-gnu", ...) into out with -c and
// extra flags; aborts the test binary with a message on failure.
void compile_object(const std::string &target, const std::string &source, const std::string &out,
                    const std::string &flags = "");

// A small relocatable object for the target, built once per process and
// cached; the caller copies it before editing.
const std::string &sample_object(const std::string &target);

// A fresh copy of sample_object(target) in dir, under name; returns its path.
std::string copy_sample(const scratch_dir &dir, const std::string &target, const std::string &name = "x.o");

// Reads one field of a file the way an independent reader sees it:
// `llvm-readelf --file-header` output of the file.
std::string readelf(const std::string &args, const std::string &path);

// Offsets of byte 7 (EI_OSABI) of every ELF member's header in a regular
// archive, found by walking the member headers here, independently of the
// tool (a name kept in the data as "#1/<length>" is stepped over); the walk
// stops at the first header that does not fit.
std::vector<size_t> elf_osabi_offsets(const bytes &archive);

// "File: ..." name -> "OS/ABI:" value, as `llvm-readelf --file-header`
// prints them for a file or for every member of an archive.
std::map<std::string, std::string> osabi_by_member(const std::string &path);

// Modification time with nanoseconds (st_mtim); fails the test if the file
// cannot be stat'ed.
timespec modification_time(const std::string &path);
// Sets access and modification time to the same value.
void set_modification_time(const std::string &path, const timespec &when);

// Collects what the core reports, in order, as the tool would print it.
class collecting_sink final : public hexquill::diag_sink {
public:
  void tool_message(const char *text, size_t length) override { text_.append(text, length); }
  void plain_message(const char *text, size_t length) override { text_.append(text, length); }
  const std::string &text() const { return text_; }
  // The messages so far; the sink starts anew.
  std::string take() { return std::exchange(text_, std::string()); }

private:
  std::string text_;
};

// Opens as the tool does, but its write number short_at (counted from 1)
// moves only short_count bytes, and the fail_count writes after it fail
// with EIO: a file-size limit or a full disk met inside a field, and then
// the writes that would undo it refused too (or not). 0 cuts none.
class short_write_opener final : public hexquill::file_opener {
public:
  short_write_opener(int short_at, size_t short_count, int fail_count)
      : short_at_(short_at), short_count_(short_count), fail_count_(fail_count)
  {
  }
  hexquill::expected<int, int> open_file(const char *path, hexquill::file_access access) const override
  {
    return system_.open_file(path, access);
  }
  hexquill::expected<size_t, int> write_at(int fd, const unsigned char *bytes, size_t size,
                                           int64_t offset) const override;
  mutable int writes = 0;  // write calls so far

private:
  int short_at_;
  size_t short_count_;
  int fail_count_;
  hexquill::system_opener system_;
};

// What a call into the core needs: a request, a sink and an opener, owned
// together by the test.
struct core_edit {
  hexquill::edit_request request;
  collecting_sink sink;
  hexquill::system_opener opener;
  // The request digested as the driver does, after the test set it.
  hexquill::edit_context context()
  {
    hexquill::digest_request(request);
    return {request, sink, opener};
  }
};

}  // namespace hqtest
