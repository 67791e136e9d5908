// Shared pieces of the fuzz targets: a scratch directory per target, a sink
// that collects the tool's messages, an opener that keeps every edit inside
// the scratch directory, the setup of one object's edit, input splitting,
// and the checks that turn a broken invariant into an abort.
//
// Each target file defines hqfuzz_<name>(data, size). Built with
// HQ_LIBFUZZER it also defines LLVMFuzzerTestOneInput; the normal test
// suite instead calls the functions directly to replay committed inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "edit/edit_context.h"
#include "support/diag.h"
#include "support/file_opener.h"
#include "support/file_stream.h"

namespace hqfuzz {

// A word of width bytes at p in either byte order, read and written the
// targets' own way rather than through the tool's field access.
inline uint64_t field(const unsigned char *p, unsigned width, bool big)
{
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i)
    v = v << 8 | p[big ? i : width - 1 - i];
  return v;
}
inline uint32_t field16(const unsigned char *p, bool big)
{
  return static_cast<uint32_t>(field(p, 2, big));
}
inline uint32_t field32(const unsigned char *p, bool big)
{
  return static_cast<uint32_t>(field(p, 4, big));
}
inline void store16(unsigned char *p, uint32_t v, bool big)
{
  p[big ? 1 : 0] = static_cast<unsigned char>(v);
  p[big ? 0 : 1] = static_cast<unsigned char>(v >> 8);
}

using bytes = std::vector<unsigned char>;

// Counts the messages of one step and keeps the text of the last; with
// HQFUZZ_VERBOSE set they are also printed.
class message_sink final : public hexquill::diag_sink {
public:
  void tool_message(const char *text, size_t length) override;
  void plain_message(const char *text, size_t length) override;

  void reset();

  int count = 0;        // messages of either kind
  int tool_count = 0;   // "<tool>: Error: ..." messages
  int plain_count = 0;  // the scanner's and the expander's messages
  std::string last;     // the last message, prefix and newline included
  std::string all;      // every message in order

private:
  void add(const char *text, size_t length);
};

// Opens only what lies inside directory (an absolute path without symbolic
// links): thin-archive members are named by the input and may name any file.
// A path that is absolute, has a ".." component or resolves to somewhere
// outside is refused with EACCES; the rest is opened as the tool opens it.
//
// It may also cut writes short as a file-size limit or a full disk does:
// write number at (from 1) moves only count bytes, and the refused writes
// after it fail with EFBIG (the rest of that write, then the ones that
// would undo it); at 0 cuts none.
struct write_cut {
  int at = 0;
  size_t count = 0;
  int refused = 0;
};

class scratch_opener final : public hexquill::file_opener {
public:
  explicit scratch_opener(std::string directory, write_cut cut = {}) : directory_(std::move(directory)), cut_(cut) {}
  hexquill::expected<int, int> open_file(const char *path, hexquill::file_access) const override;
  hexquill::expected<size_t, int> write_at(int fd, const unsigned char *bytes, size_t size,
                                           int64_t offset) const override;

private:
  std::string directory_;
  write_cut cut_;
  mutable int writes_ = 0;
};

// Makes (once) and enters the scratch directory of one target; every file
// a target touches is named relative to it. leave_scratch() goes back.
void enter_scratch(const char *target);
void leave_scratch();

// The directory enter_scratch entered, with every link resolved.
const std::string &scratch_directory();
// The directory that holds every target's scratch directory, resolved.
const std::string &scratch_root_directory();

// Removes every entry of the current (scratch) directory, recursively.
void clear_scratch();

void write_bytes(const char *path, const unsigned char *data, size_t size);
bytes read_bytes(const char *path);

// Enters the target's scratch directory (leave_scratch() goes back) and
// writes the file the target edits there from the input; returns its bytes.
bytes enter_with_file(const char *target, const char *path, const unsigned char *data, size_t size);

// What one edit of a scratch file needs, set up as the tool sets it up:
// an opener that keeps the edit inside the scratch directory, a sink, the
// context over the request, and the file open for reading and writing.
struct object_edit {
  object_edit(const hexquill::edit_request &request, const char *path);
  object_edit(const object_edit &) = delete;
  object_edit &operator=(const object_edit &) = delete;

  const scratch_opener opener;
  message_sink sink;
  // The request given, digested as the driver digests it.
  const hexquill::edit_request request;
  const hexquill::edit_context context;
  hexquill::stream_registry registry;
  hexquill::file_stream stream;
};

// The first size bytes of image in a malloc'd block of exactly that size,
// so that the address sanitizer catches a read past them.
struct free_bytes {
  void operator()(unsigned char *p) const;
};
using malloc_bytes = std::unique_ptr<unsigned char, free_bytes>;
malloc_bytes exact_copy(const bytes &image, size_t size);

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
int hqfuzz_program_property(const uint8_t *data, size_t size);
int hqfuzz_stack_mark(const uint8_t *data, size_t size);
int hqfuzz_archive_walk(const uint8_t *data, size_t size);
int hqfuzz_options(const uint8_t *data, size_t size);
int hqfuzz_response_files(const uint8_t *data, size_t size);
int hqfuzz_object_edit(const uint8_t *data, size_t size);
int hqfuzz_hardening(const uint8_t *data, size_t size);
