/*
 * Runs programs in child processes, gathers their output and exit status, and makes, reads and
 * compares the files the tests work on. start_program does the fork and exec; run_program wraps it
 * with pipes, an environment and a working directory, drains both pipes and only then waits for
 * the child. shell goes through run_program, and compile_object, readelf and the scratch directory
 * cleanup rest on the same path. Sample objects are compiled once per target into a cache shared
 * by the whole process, whose directory is deleted at exit.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <thread>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace hqtest {

hexquill::expected<int, int> opened_fd(int fd)
{
  // errno is read only here, so the call must directly follow the open, before another library
  // call can overwrite it.
  if (fd < 0)
    return hexquill::unexpected<int>{errno};
  return fd;
}

hexquill::expected<size_t, int> short_write_opener::write_at(int fd, const unsigned char *bytes, size_t size,
                                                             int64_t offset) const
{
  // Every call counts, failed ones too. With short_at 2 and fail_count 1, write 1 is whole, write
  // 2 is cut, write 3 gives EIO and write 4 is whole again.
  int n = ++writes;
  // The smaller of the two sizes is taken, so a short_count above size never reads past the
  // caller's buffer.
  if (short_at_ != 0 && n == short_at_)
    return hexquill::system_write_at(fd, bytes, size < short_count_ ? size : short_count_, offset);
  if (short_at_ != 0 && n > short_at_ && n <= short_at_ + fail_count_)
    return hexquill::unexpected<int>{EIO};
  return hexquill::system_write_at(fd, bytes, size, offset);
}


namespace {

// The returned pointers point into storage, so the caller must keep storage alive and unchanged
// until the exec.
std::vector<char *> build_environment(const run_options &options, std::vector<std::string> &storage)
{
  for (char **e = environ; *e != nullptr; ++e) {
    // 16 takes in the equals sign, so a variable whose name merely begins with POSIXLY_CORRECT is
    // kept.
    if (strncmp(*e, "POSIXLY_CORRECT=", 16) == 0)
      continue;
    storage.emplace_back(*e);
  }
  if (options.posixly_correct)
    storage.emplace_back("POSIXLY_CORRECT=1");
  for (const auto &extra : options.env)
    storage.push_back(extra);
  // Pointers are taken only once storage is full: a later emplace_back could move the strings and
  // leave the pointers dangling.
  std::vector<char *> env;
  for (auto &s : storage)
    env.push_back(s.data());
  env.push_back(nullptr);
  return env;
}

// Reads both pipes in one loop. Reading one to its end first could hang: the child would block on
// the other, full pipe and never close the first. Each descriptor is closed here when its end is
// reached.
void drain(int out_fd, int err_fd, std::string &out, std::string &err)
{
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP leads to a read as well, since data may still be waiting after the writer has
      // gone; the end is taken from read returning 0, not from the hangup.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
        continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

pid_t start_program(const std::vector<std::string> &argv, const std::function<void()> &in_child)
{
  // The argument array is built before the fork, so the child allocates nothing for it; the copy
  // gives execvp the writable pointers it asks for.
  std::vector<std::string> arg_storage(argv);
  std::vector<char *> args;
  for (auto &a : arg_storage)
    args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0)
    abort();
  if (pid == 0) {
    if (in_child)
      in_child();
    execvp(args[0], args.data());
    // Reached only if the exec failed; 127 is what a shell gives for a command not found. _exit
    // skips the atexit handlers inherited from the parent, which would delete the parent's fixture
    // directories.
    _exit(127);
  }
  return pid;
}

pid_t start_tool(const std::vector<std::string> &args, const std::function<void()> &in_child)
{
  std::vector<std::string> argv{HEXQUILL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return start_program(argv, in_child);
}

int wait_for(pid_t pid)
{
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) is reported as 137, as a shell would.
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

// Polls every 10 ms and counts the sleeps, not the clock. A limit of 25 ms checks at 0, 10 and 20,
// then kills at about 30; a limit of 0 kills without checking once.
int wait_for(pid_t pid, std::chrono::milliseconds limit)
{
  constexpr std::chrono::milliseconds tick{10};
  int status = 0;
  for (std::chrono::milliseconds waited{0}; waited < limit; waited += tick) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid)
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(tick);
  }
  kill(pid, SIGKILL);
  // The killed child is still waited for, so that no zombie stays behind.
  waitpid(pid, &status, 0);
  return -1;
}

std::function<void()> redirect_child(int in_fd, const std::string &out_path)
{
  // Captured by value because the function runs later, in the child, when this call has long
  // returned. in_fd itself must stay open until the fork.
  return [in_fd, out_path] {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(in_fd, STDIN_FILENO) < 0)
      _exit(126);
  };
}

run_result run_program(const std::vector<std::string> &argv, const run_options &options)
{
  run_result result;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    abort();

  std::vector<std::string> env_storage;
  std::vector<char *> env = build_environment(options, env_storage);
  // Capturing by reference is fine here: the child calls this on its own copy of the stack, before
  // start_program returns.
  pid_t pid = start_program(argv, [&] {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The child drops its spare pipe ends; a write end left open across the exec would be one more
    // holder delaying the end of file.
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A program that reads standard input sees its end at once instead of waiting on the terminal.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0)
      dup2(devnull, 0);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
      _exit(126);
    if (options.in_child)
      options.in_child();
    // Set last, just before execvp, which passes environ on and searches the PATH found in it.
    environ = env.data();
  });
  // The parent must give up its write ends, or the pipes would never reach their end and drain
  // would not return.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Draining comes before waiting: a child with more output than a pipe holds could not exit until
  // someone reads it.
  drain(out_pipe[0], err_pipe[0], result.out, result.err);
  result.status = wait_for(pid);
  return result;
}

run_result run_tool(const std::vector<std::string> &args, const run_options &options)
{
  std::vector<std::string> argv{HEXQUILL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, options);
}

run_result run_tool_on(std::vector<std::string> args, const std::string &path)
{
  args.push_back(path);
  return run_tool(args);
}

// With output given, a failure is not printed, and the text is all of standard output followed by
// all of standard error, not interleaved.
bool shell(const std::string &command, std::string *output)
{
  run_result r = run_program({"/bin/sh", "-c", command});
  if (output != nullptr)
    *output = r.out + r.err;
  else if (r.status != 0)
    fprintf(stderr, "command failed (%d): %s\n%s%s", r.status, command.c_str(), r.out.c_str(),
            r.err.c_str());
  return r.status == 0;
}

std::string tool_error(const std::string &text)
{
  return "hexquill: Error: " + text;
}

// A file that cannot be opened gives an empty result, the same as an empty file; callers that care
// must check file_exists.
bytes read_file(const std::string &path)
{
  bytes data;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    return data;
  unsigned char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
    data.insert(data.end(), buffer, buffer + n);
  fclose(f);
  return data;
}

void write_file(const std::string &path, const bytes &data)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot write " << path;
    return;
  }
  // An empty vector may have a null data pointer, so the write is skipped; the open has already
  // emptied the file.
  if (!data.empty())
    fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

void write_text(const std::string &path, const std::string &text)
{
  write_file(path, bytes(text.begin(), text.end()));
}

void copy_file(const std::string &from, const std::string &to)
{
  write_file(to, read_file(from));
}

bool file_exists(const std::string &path)
{
  return access(path.c_str(), F_OK) == 0;
}

// The widths add up to the header: 16 + 12 + 6 + 6 + 8 + 10 and the two bytes of the default fmag
// make 60. A text longer than its field is cut, so later fields keep their places.
std::string ar_header(const std::string &name, const std::string &size, const std::string &fmag)
{
  auto padded = [](const std::string &text, size_t width) {
    std::string field = text;
    field.resize(width, ' ');
    return field;
  };
  return padded(name, 16) + padded("0", 12) + padded("0", 6) + padded("0", 6) + padded("644", 8) +
         padded(size, 10) + fmag;
}

// For {1, 2, 3} and {1, 9} the result is 1, where the values differ, and 2, where only the first
// has a byte.
std::vector<size_t> differing_offsets(const bytes &a, const bytes &b)
{
  std::vector<size_t> offsets;
  size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i)
    if (a[i] != b[i])
      offsets.push_back(i);
  for (size_t i = common; i < a.size() || i < b.size(); ++i)
    offsets.push_back(i);
  return offsets;
}

scratch_dir::scratch_dir()
{
  const char *base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/hqtest.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    abort();
  path_ = buffer.data();
}

scratch_dir &fixture_dir()
{
  static scratch_dir *dir = nullptr;
  if (dir == nullptr) {
    dir = new scratch_dir();
    // The lambda can name dir without capturing it because dir is static; atexit takes only a
    // plain function pointer.
    atexit([] { delete dir; });
  }
  return *dir;
}

scratch_dir::~scratch_dir()
{
  // chmod first so that tests which removed permissions can still be cleaned.
  run_program({"/bin/sh", "-c", "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'"});
}

// Without the versioned path the bare name is returned, which leaves the search to PATH.
std::string llvm_tool(const std::string &name)
{
  std::string path = "/usr/lib/llvm-14/bin/" + name;
  if (file_exists(path))
    return path;
  return name;
}

// The source is written next to out, so that directory must exist and be writable. flags goes
// unquoted into the command and may hold several words.
void compile_object(const std::string &target, const std::string &source, const std::string &out,
                    const std::string &flags)
{
  std::string source_path = out + ".src.c";
  write_text(source_path, source);
  std::string command = "clang --target=" + target + " -O1 -c " + flags + " -o '" + out + "' '" +
                        source_path + "'";
  if (!shell(command)) {
    fprintf(stderr, "fixture build failed: %s\n", command.c_str());
    abort();
  }
  unlink(source_path.c_str());
}

const std::string &sample_object(const std::string &target)
{
  static std::map<std::string, std::string> cache;
  static scratch_dir *dir = new scratch_dir();  // lives until exit; removed by the OS tmp cleaner otherwise
  static bool registered = false;
  if (!registered) {
    registered = true;
    atexit([] { delete dir; });
  }
  auto it = cache.find(target);
  if (it != cache.end())
    return it->second;
  std::string out = *dir / (target + ".o");
  compile_object(target, "int counter;\nint add(int a, int b) { return a + b + counter; }\n", out);
  // The reference stays valid for later calls, since a std::map does not move its entries when
  // others are added.
  return cache.emplace(target, out).first->second;
}

std::string copy_sample(const scratch_dir &dir, const std::string &target, const std::string &name)
{
  std::string path = dir / name;
  copy_file(sample_object(target), path);
  return path;
}

// The exit status is ignored, and the text includes standard error.
std::string readelf(const std::string &args, const std::string &path)
{
  std::string output;
  shell(llvm_tool("llvm-readelf") + " " + args + " '" + path + "'", &output);
  return output;
}

namespace {

bool is_elf_at(const bytes &data, size_t offset)
{
  // offset is compared first because the subtraction is unsigned: with 10 bytes and offset 12 it
  // would wrap to a huge number and pass.
  return offset <= data.size() && 4 <= data.size() - offset && data[offset] == 0x7f &&
         data[offset + 1] == 'E' && data[offset + 2] == 'L' && data[offset + 3] == 'F';
}

}  // namespace

std::vector<size_t> elf_osabi_offsets(const bytes &archive)
{
  std::vector<size_t> offsets;
  // The first member header follows the 8-byte archive magic.
  size_t offset = 8;
  while (offset <= archive.size() && 60 <= archive.size() - offset) {
    // The size field starts at 16 + 12 + 6 + 6 + 8 = 48 and is ten wide. stoul stops at the blank
    // padding but throws if there is no digit.
    std::string size_field(archive.begin() + static_cast<long>(offset + 48),
                           archive.begin() + static_cast<long>(offset + 58));
    size_t size = std::stoul(size_field);
    size_t data = offset + 60;
    // A name kept at the start of the data ("#1/<length>") comes before the object.
    size_t object = data;
    if (std::string(archive.begin() + static_cast<long>(offset), archive.begin() + static_cast<long>(offset + 3)) ==
        "#1/")
      object += std::stoul(std::string(archive.begin() + static_cast<long>(offset + 3),
                                       archive.begin() + static_cast<long>(offset + 16)));
    // For a header at 8 named "#1/20", the data starts at 68 and the object at 88, so 95 is
    // recorded.
    if (is_elf_at(archive, object))
      offsets.push_back(object + 7);
    // Members start at even offsets: a header at 8 with size 5 ends its data at 73, and the next
    // header is at 74. The size already counts a name kept in the data.
    offset = data + size + size % 2;
  }
  return offsets;
}

// Values found before any "File: " line go under the empty name; of two members with the same name
// the later one wins.
std::map<std::string, std::string> osabi_by_member(const std::string &path)
{
  std::string output = readelf("--file-header", path);
  std::map<std::string, std::string> result;
  std::string current;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos)
      end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.rfind("File: ", 0) == 0)
      current = line.substr(6);
    size_t key = line.find("OS/ABI:");
    if (key != std::string::npos) {
      size_t value = line.find_first_not_of(' ', key + 7);
      result[current] = value == std::string::npos ? "" : line.substr(value);
    }
  }
  return result;
}

timespec modification_time(const std::string &path)
{
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "cannot stat " << path << ": " << strerror(errno);
    // The failure does not stop the test, so a time that no ordinary file has is returned.
    return timespec{-1, -1};
  }
  return st.st_mtim;
}

void set_modification_time(const std::string &path, const timespec &when)
{
  const timespec times[2] = {when, when};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    ADD_FAILURE() << "cannot set the times of " << path << ": " << strerror(errno);
}

}  // namespace hqtest
