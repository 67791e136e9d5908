#include "fuzz_support.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <csetjmp>
#include <ftw.h>
#include <sys/wait.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/diag.h"

// The fuzz builds and the replay test link this instead of the tool's
// diag.cc: messages are counted (and printed only on request), so a target
// can tell whether a status of 1 came with a message.
namespace hexquill {

const char tool_name[] = "hexquill";

void error(const char *format, ...)
{
  fflush(stdout);
  ++hqfuzz::error_count;
  hqfuzz::last_error_format = format;
  if (getenv("HQFUZZ_VERBOSE") != nullptr) {
    fprintf(stderr, "%s: Error: ", tool_name);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
  }
}

}  // namespace hexquill

namespace hqfuzz {

int error_count = 0;
const char *last_error_format = nullptr;
const char part_separator[] = "#HQPART#";

namespace {

std::string scratch_root;
pid_t scratch_owner = 0;
std::string current_dir;
int saved_cwd = -1;

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
  remove(path);
  return 0;
}

void remove_root()
{
  // A child that called exit() must not take the directory with it.
  if (!scratch_root.empty() && getpid() == scratch_owner)
    nftw(scratch_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

void reset_errors()
{
  error_count = 0;
  last_error_format = nullptr;
}

void fail(const char *file, int line, const char *what)
{
  fprintf(stderr, "\n%s:%d: invariant broken: %s\n", file, line, what);
  abort();
}

void enter_scratch(const char *target)
{
  if (scratch_root.empty()) {
    char pattern[] = "/tmp/hqfuzz.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      fail(__FILE__, __LINE__, "mkdtemp");
    scratch_root = pattern;
    scratch_owner = getpid();
    atexit(remove_root);
  }
  current_dir = scratch_root + "/" + target;
  mkdir(current_dir.c_str(), 0700);
  if (saved_cwd < 0)
    saved_cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (chdir(current_dir.c_str()) != 0)
    fail(__FILE__, __LINE__, "chdir into the scratch directory");
}

void leave_scratch()
{
  if (saved_cwd >= 0 && fchdir(saved_cwd) != 0)
    fail(__FILE__, __LINE__, "fchdir back");
}

void clear_scratch()
{
  // Only ever below the root made by mkdtemp.
  if (scratch_root.empty() || current_dir.compare(0, scratch_root.size(), scratch_root) != 0)
    fail(__FILE__, __LINE__, "clear_scratch outside the scratch root");
  nftw(current_dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  mkdir(current_dir.c_str(), 0700);
  if (chdir(current_dir.c_str()) != 0)
    fail(__FILE__, __LINE__, "chdir into the scratch directory");
}

void write_bytes(const char *path, const unsigned char *data, size_t size)
{
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    fail(__FILE__, __LINE__, "create a scratch file");
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0)
      fail(__FILE__, __LINE__, "write a scratch file");
    done += static_cast<size_t>(n);
  }
  close(fd);
}

bytes read_bytes(const char *path)
{
  bytes out;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return out;
  unsigned char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  close(fd);
  return out;
}

std::vector<bytes> split_parts(const uint8_t *data, size_t size)
{
  std::vector<bytes> parts(1);
  size_t separator_length = strlen(part_separator);
  for (size_t i = 0; i < size;) {
    if (size - i >= separator_length && memcmp(data + i, part_separator, separator_length) == 0) {
      parts.emplace_back();
      i += separator_length;
    } else {
      parts.back().push_back(data[i++]);
    }
  }
  return parts;
}

#ifdef HQ_LIBFUZZER
namespace {
jmp_buf exit_jump;
bool exit_armed = false;
}  // namespace
#endif

bool call_catching_exit(void (*fn)(void *), void *arg, int *status)
{
#ifdef HQ_LIBFUZZER
  int jumped = setjmp(exit_jump);
  if (jumped != 0) {
    exit_armed = false;
    *status = jumped - 1;
    return true;
  }
  exit_armed = true;
  fn(arg);
  exit_armed = false;
  return false;
#else
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child < 0)
    fail(__FILE__, __LINE__, "fork");
  if (child == 0) {
    fn(arg);
    _exit(200);
  }
  int wait_status;
  while (waitpid(child, &wait_status, 0) < 0) {
  }
  if (!WIFEXITED(wait_status))
    fail(__FILE__, __LINE__, "the child was killed");
  if (WEXITSTATUS(wait_status) == 200)
    return false;
  *status = WEXITSTATUS(wait_status);
  return true;
#endif
}

}  // namespace hqfuzz

#ifdef HQ_LIBFUZZER
// response_files.cc calls this instead of exit() in the libFuzzer builds.
extern "C" void hq_fuzz_exit(int status)
{
  if (!hqfuzz::exit_armed) {
    fprintf(stderr, "\nexit(%d) outside call_catching_exit\n", status);
    abort();
  }
  fflush(stderr);
  longjmp(hqfuzz::exit_jump, status + 1);
}
#endif

// In the libFuzzer builds the tool's file_stream.cc calls this instead of
// open(): no input may steer an edit onto a file outside the scratch
// directory, and the targets name everything relative to it.
extern "C" int hq_fuzz_open(const char *path, int flags, ...)
{
  if (path[0] == '/' || strstr(path, "..") != nullptr) {
    fprintf(stderr, "\nfuzz input reached a path outside the scratch directory: %s\n", path);
    abort();
  }
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return open(path, flags, mode);
}

// And x86_feature.cc gets these instead of mmap()/munmap(): a heap copy of
// exactly the file's size, so that AddressSanitizer sees every access past
// the end of the file (a real mapping hides them up to the page end). On
// unmapping, the changed bytes are written back as a shared mapping would.
namespace {

struct fake_mapping {
  unsigned char *data = nullptr;
  unsigned char *original = nullptr;
  size_t length = 0;
  int fd = -1;
  off_t offset = 0;
};
fake_mapping mappings[4];

}  // namespace

extern "C" void *hq_fuzz_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
  if (fd < 0 || (flags & MAP_SHARED) == 0 || length == 0)
    return mmap(addr, length, prot, flags, fd, offset);
  for (fake_mapping &m : mappings) {
    if (m.data != nullptr)
      continue;
    m.data = static_cast<unsigned char *>(malloc(length));
    m.original = static_cast<unsigned char *>(malloc(length));
    memset(m.data, 0, length);
    ssize_t got = pread(fd, m.data, length, offset);
    if (got < 0) {
      free(m.data);
      free(m.original);
      m.data = nullptr;
      return MAP_FAILED;
    }
    memcpy(m.original, m.data, length);
    m.length = length;
    m.fd = fd;
    m.offset = offset;
    return m.data;
  }
  hqfuzz::fail(__FILE__, __LINE__, "more than four mappings at once");
}

extern "C" int hq_fuzz_munmap(void *addr, size_t length)
{
  for (fake_mapping &m : mappings) {
    if (m.data != addr)
      continue;
    if (length != m.length)
      hqfuzz::fail(__FILE__, __LINE__, "munmap with another length than mmap");
    for (size_t i = 0; i < length; ++i)
      if (m.data[i] != m.original[i] &&
          pwrite(m.fd, m.data + i, 1, m.offset + static_cast<off_t>(i)) != 1)
        hqfuzz::fail(__FILE__, __LINE__, "write back a mapped byte");
    free(m.data);
    free(m.original);
    m = fake_mapping{};
    return 0;
  }
  return munmap(addr, length);
}
