// How the core opens the files it edits: thin-archive members and nested
// archives are named by the archive, so whoever runs an edit decides what
// may be opened (the fuzzers confine it to a scratch directory).
#pragma once

namespace hexquill {

class file_opener {
public:
  // A descriptor open for reading and writing, never creating or
  // truncating; -1 with errno set on failure. The caller checks that it is
  // a regular file before it reads or writes a byte.
  virtual int open_read_write(const char *path) const = 0;

protected:
  ~file_opener() = default;
};

// Opens any path, as the tool does.
class system_opener final : public file_opener {
public:
  int open_read_write(const char *path) const override;
};

}  // namespace hexquill
