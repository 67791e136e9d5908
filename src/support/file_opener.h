// How the core opens the files it edits: thin-archive members and nested
// archives are named by the archive, so whoever runs an edit decides what
// may be opened (the fuzzers confine it to a scratch directory).
#pragma once

namespace hexquill {

// Editing opens for reading and writing; a check (--check) for reading only,
// so that it needs no more rights than reading.
enum class file_access { read_write, read_only };

class file_opener {
public:
  // A descriptor open as access asks, never creating or truncating; -1 with
  // errno set on failure. The caller checks that it is a regular file
  // before it reads or writes a byte.
  virtual int open_file(const char *path, file_access access) const = 0;

protected:
  ~file_opener() = default;
};

// Opens any path, as the tool does.
class system_opener final : public file_opener {
public:
  int open_file(const char *path, file_access access) const override;
};

}  // namespace hexquill
