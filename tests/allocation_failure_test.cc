// Running out of memory ends the run with the tool's message, whether the
// request came from the allocation helpers or from a standard container
// through the program's operator new. This test links that operator new.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "harness.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HQ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HQ_SANITIZED 1
#endif
#endif

namespace {

// A sanitizer's allocator reports refused requests itself and stops, and
// its shadow memory does not fit under an address-space limit.
#ifdef HQ_SANITIZED
#define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "the sanitizer's allocator handles refused requests itself"
#else
#define SKIP_WHEN_SANITIZED() (void)0
#endif

std::string oom_message(uint64_t size)
{
  return "\nout of memory allocating " + std::to_string(size) + " bytes\n";
}

// A 32-bit process may be granted half its address space (an emulated one
// has all 4 GiB): there the child first takes its address space in pieces
// of 1 GiB, with no memory behind them, so that no request of 2 GiB fits.
void leave_no_room_for_2_gib()
{
  if (sizeof(void *) > 4)
    return;
  while (mmap(nullptr, size_t{1} << 30, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) != MAP_FAILED) {
  }
}

// Runs body in a child process; its exit status (or 128 + signal) and
// everything it wrote to standard error.
hqtest::run_result in_child(const std::function<void()> &body)
{
  int err_pipe[2];
  if (pipe(err_pipe) != 0)
    abort();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0)
    abort();
  if (pid == 0) {
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    leave_no_room_for_2_gib();
    // An exception must not return the child into the test runner.
    try {
      body();
    } catch (...) {
      _exit(4);
    }
    _exit(0);
  }
  close(err_pipe[1]);
  hqtest::run_result result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(err_pipe[0], buffer, sizeof buffer)) > 0)
    result.err.append(buffer, static_cast<size_t>(n));
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The compiler may drop an allocation whose memory is never used.
void keep(const void *p)
{
  asm volatile("" : : "r"(p) : "memory");
}

struct alignas(64) wide_block {
  char bytes[64];
};

// Sizes no system grants (more than half the address space), so no limit
// has to be set.
TEST(AllocationFailure, ContainersAndNewEndWithTheToolsMessage)
{
  SKIP_WHEN_SANITIZED();
  const uint64_t largest = PTRDIFF_MAX;
  struct {
    const char *name;
    std::function<void()> body;
    uint64_t size;
  } cases[] = {
      {"vector", [] { std::vector<char> v; v.reserve(v.max_size()); keep(v.data()); }, largest},
      // The text and its terminating zero.
      {"string", [] { std::string s; s.reserve(s.max_size() - 1); keep(s.data()); }, std::string().max_size()},
      {"over-aligned elements",
       [] { std::vector<wide_block> v; v.reserve(v.max_size()); keep(v.data()); }, largest / 64 * 64},
      {"array new", [] { volatile size_t n = SIZE_MAX / 2; char *p = new char[n]; keep(p); delete[] p; },
       SIZE_MAX / 2},
      {"operator new",
       [] { volatile size_t n = SIZE_MAX - 4095; void *p = ::operator new(n); keep(p); ::operator delete(p); },
       SIZE_MAX - 4095},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hqtest::run_result r = in_child(c.body);
    EXPECT_EQ(r.err, oom_message(c.size));
    EXPECT_EQ(r.status, 1);
  }
}

// More than max_size() is no request for memory: the library refuses it
// before allocating and, in a program without exceptions such as the tool,
// stops the process. That is why sizes read from a file are checked first.
void reserve_past_max_size() noexcept
{
  std::vector<char> v;
  v.reserve(v.max_size() + 1);
  keep(v.data());
}

TEST(AllocationFailure, MoreThanAContainerMayHoldStopsBeforeAnyAllocation)
{
  hqtest::run_result r = in_child(reserve_past_max_size);
  EXPECT_EQ(r.status, 128 + SIGABRT);
  EXPECT_NE(r.err.find("vector::reserve"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
}

TEST(AllocationFailure, NothrowFormsReturnNullAndZeroBytesAreStillMemory)
{
  SKIP_WHEN_SANITIZED();
  hqtest::run_result r = in_child([] {
    volatile size_t n = SIZE_MAX / 2;
    if (::operator new(n, std::nothrow) != nullptr || ::operator new[](n, std::align_val_t(64), std::nothrow) != nullptr)
      _exit(2);
    void *a = ::operator new(0);
    void *b = ::operator new(0);
    if (a == nullptr || b == nullptr || a == b)
      _exit(3);
    ::operator delete(a);
    ::operator delete(b);
  });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The tool itself, with less address space than a response file's text
// needs: the file is sparse, so it costs no disk.
TEST(AllocationFailure, TheToolEndsWithItsMessageWhenAResponseFileDoesNotFit)
{
  SKIP_WHEN_SANITIZED();
  hqtest::scratch_dir dir;
  const std::string list = dir / "list";
  const uint64_t size = uint64_t{1} << 30;
  int fd = open(list.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  close(fd);
#ifdef HEXQUILL_EMULATED_TOOL
  // The emulator itself needs more address space than the limit leaves;
  // it gives the tool less by its own setting instead.
  std::vector<std::string> argv = {"env", "QEMU_RESERVED_VA=0x30000000", HEXQUILL_BINARY,
                                   "--output-osabi", "FreeBSD", "@" + list};
#else
  std::vector<std::string> argv = {"sh", "-c", "ulimit -v 262144 && exec \"$0\" \"$@\"", HEXQUILL_BINARY,
                                   "--output-osabi", "FreeBSD", "@" + list};
#endif
  hqtest::run_result r = hqtest::run_program(argv);
  EXPECT_EQ(r.err, oom_message(size + 1));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
