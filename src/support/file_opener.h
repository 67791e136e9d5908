// How the core opens the files it edits: thin-archive members and nested
// archives are named by the archive, so whoever runs an edit decides what
// may be opened (the fuzzers confine it to a scratch directory).
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/result.h"

namespace hexquill {

// Editing opens for reading and writing; a check (--check) for reading only,
// so that it needs no more rights than reading.
enum class file_access { read_write, read_only };

// One pread or pwrite: the count, or the error number.
expected<size_t, int> system_read_at(int fd, unsigned char *buffer, size_t size, int64_t offset);
expected<size_t, int> system_write_at(int fd, const unsigned char *bytes, size_t size, int64_t offset);

class file_opener {
public:
  // A descriptor open as access asks, never creating or truncating, or the
  // error number. The caller checks that it is a regular file before it
  // reads or writes a byte.
  virtual expected<int, int> open_file(const char *path, file_access access) const = 0;

  // One positioned read or write on a descriptor it opened: the count
  // moved (0 at the end of the file), or the error number. A test may fail
  // any of them to see what the caller makes of it.
  // Defined here, so the class keeps no key function of its own: the tests,
  // built with type information, derive from it too.
  virtual expected<size_t, int> read_at(int fd, unsigned char *buffer, size_t size, int64_t offset) const
  {
    return system_read_at(fd, buffer, size, offset);
  }
  virtual expected<size_t, int> write_at(int fd, const unsigned char *bytes, size_t size, int64_t offset) const
  {
    return system_write_at(fd, bytes, size, offset);
  }

protected:
  ~file_opener() = default;
};

// Opens any path, as the tool does.
class system_opener final : public file_opener {
public:
  expected<int, int> open_file(const char *path, file_access access) const override;
};

}  // namespace hexquill
