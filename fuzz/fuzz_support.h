// Shared pieces of the fuzz targets: a scratch directory per target, input
// splitting, and the checks that turn a broken invariant into an abort.
//
// Each target file defines hqfuzz_<name>(data, size). Built with
// HQ_LIBFUZZER it also defines LLVMFuzzerTestOneInput; the normal test
// suite instead calls the functions directly to replay committed inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hqfuzz {

using bytes = std::vector<unsigned char>;

// Messages that went through hexquill::error() since the last reset; the
// fuzz builds replace the real error() so that the targets can count them.
extern int error_count;
extern const char *last_error_format;
void reset_errors();

// Makes (once) and enters the scratch directory of one target; every file
// a target touches is named relative to it. leave_scratch() goes back.
void enter_scratch(const char *target);
void leave_scratch();

// Removes every entry of the current (scratch) directory, recursively.
void clear_scratch();

void write_bytes(const char *path, const unsigned char *data, size_t size);
bytes read_bytes(const char *path);

// Splits data at every occurrence of the part separator.
std::vector<bytes> split_parts(const uint8_t *data, size_t size);
extern const char part_separator[];  // "#HQPART#"

// Reads bits from the leading control bytes of an input; past the end it
// yields zeros.
struct control {
  const uint8_t *data;
  size_t size;
  size_t used = 0;
  uint8_t byte() { return used < size ? data[used++] : 0; }
};

[[noreturn]] void fail(const char *file, int line, const char *what);

// Runs fn(arg) where it may end the process with exit(): in the libFuzzer
// builds exit() returns here through a jump, elsewhere fn runs in a child
// process. True when fn called exit; *status is then its status.
bool call_catching_exit(void (*fn)(void *), void *arg, int *status);

}  // namespace hqfuzz

#define HQ_CHECK(cond)                                   \
  do {                                                   \
    if (!(cond))                                         \
      ::hqfuzz::fail(__FILE__, __LINE__, #cond);         \
  } while (0)

#ifdef HQ_LIBFUZZER
#define HQ_FUZZ_ENTRY(name)                                                   \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)     \
  {                                                                           \
    return hqfuzz_##name(data, size);                                         \
  }
#else
#define HQ_FUZZ_ENTRY(name)
#endif

int hqfuzz_elf_header(const uint8_t *data, size_t size);
int hqfuzz_x86_feature(const uint8_t *data, size_t size);
int hqfuzz_archive_walk(const uint8_t *data, size_t size);
int hqfuzz_options(const uint8_t *data, size_t size);
int hqfuzz_response_files(const uint8_t *data, size_t size);
