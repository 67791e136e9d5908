// A read-write file stream built on positioned I/O.
//
// The tool reads tiny pieces of a file (an 8-byte magic, a 60-byte member
// header, a 52- or 64-byte ELF header) at scattered offsets and writes back
// one header at a time. A stdio stream would read a whole buffer at every
// seek and flush on every write; this one keeps a small read-ahead window,
// big enough for a member header followed by an ELF header, so a member
// costs one pread and, when it changes, one pwrite. Writes go to the file at
// once, so their errors are seen where they happen.
//
// Several streams may look at one file (a thin archive that names itself,
// say). The streams of one edit share a registry: a write that may show in
// another stream's window makes that window stale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "support/diag.h"
#include "support/file_opener.h"

// Offsets are 64-bit on every host; a 32-bit one needs the build to ask.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace hexquill {

constexpr size_t stream_window_size = 124;  // 60-byte member header + 64-byte ELF header

class file_stream;
class stream_registry;
// Described below; declared first for its default argument.
file_stream stream_open(stream_registry &registry, const char *path, bool *not_regular = nullptr);

// The streams one edit has open, and the file (device and inode) under
// each, taken when it was opened. A write through a stream whose file
// differs from the files of all other open streams leaves their windows
// valid, so a thin archive's header window survives the edits of its member
// files and of a nested archive's members. Streams beyond the table's room
// make every write count.
class stream_registry {
public:
  // Every stream of the registry is opened with access.
  explicit stream_registry(const file_opener &opener, file_access access = file_access::read_write)
      : opener_(opener), access_(access)
  {
  }
  stream_registry(const stream_registry &) = delete;
  stream_registry &operator=(const stream_registry &) = delete;

private:
  friend class file_stream;
  friend file_stream stream_open(stream_registry &registry, const char *path, bool *not_regular);
  friend bool stream_file_size(file_stream &stream, int64_t *size);
  friend int stream_close(file_stream &stream);
  friend bool stream_write(file_stream &stream, const void *buffer, size_t size);

  struct slot {
    bool used;
    bool known;
    dev_t dev;
    ino_t ino;
  };
  static constexpr int slot_count = 8;

  int take_slot();
  void release_slot(int index);
  bool write_may_show_elsewhere(int index) const;

  const file_opener &opener_;
  file_access access_;
  // Counts writes that may have changed what another stream's window shows.
  uint64_t writes_count_ = 0;
  bool untracked_opened_ = false;
  slot slots_[slot_count] = {};
};

// Move-only; closes its file when it dies, unless closed before.
class file_stream {
public:
  file_stream() = default;
  file_stream(file_stream &&other) noexcept;
  file_stream &operator=(file_stream &&other) noexcept;
  ~file_stream();

  bool is_open() const { return fd_ >= 0; }

private:
  friend file_stream stream_open(stream_registry &registry, const char *path, bool *not_regular);
  friend int stream_close(file_stream &stream);
  friend int stream_close_edited(file_stream &stream, diag_sink &sink, const char *name);
  friend size_t stream_read(file_stream &stream, void *buffer, size_t size);
  friend bool stream_write(file_stream &stream, const void *buffer, size_t size);
  friend bool stream_seek(file_stream &stream, int64_t offset);
  friend int64_t stream_tell(const file_stream &stream);
  friend bool stream_file_size(file_stream &stream, int64_t *size);
  friend bool stream_read_at(file_stream &stream, int64_t offset, void *buffer, size_t size, size_t *got);

  file_stream(stream_registry *registry, int slot, int fd) : registry_(registry), slot_(slot), fd_(fd) {}
  void release();
  bool window_covers() const;
  uint64_t generation() const { return registry_ != nullptr ? registry_->writes_count_ : 0; }

  stream_registry *registry_ = nullptr;
  int slot_ = -1;              // in the registry; -1 when untracked
  int fd_ = -1;
  int64_t position_ = 0;       // where the next read or write happens
  int64_t window_offset_ = 0;  // file offset of window_[0]
  size_t window_length_ = 0;   // bytes valid in window_
  bool window_at_eof_ = false; // the file ended inside or right after the window
  bool window_valid_ = false;  // filled and not made stale by a write
  uint64_t window_generation_ = 0;  // the registry's writes count when filled
  bool written_ = false;       // something was written through this stream
  unsigned char window_[stream_window_size];
};

// Opens an existing file for reading and writing through the registry's
// opener; never creates or truncates. A closed stream with errno set on
// failure. What the descriptor refers to is checked before anything else:
// anything but a regular file is closed again and refused, with
// *not_regular (if given) set. The descriptor is never one of the standard
// ones, so no message can land in the file when one of those was closed.
file_stream stream_open(stream_registry &registry, const char *path, bool *not_regular);

// stream_open for a path that an archive names (a thin archive's member
// file, a nested archive): a path that stat shows is not a regular file is
// refused before it is opened, since opening a device can have effects of
// its own. File arguments get the same stat from the driver.
file_stream stream_open_named(stream_registry &registry, const char *path, bool *not_regular);

// Closes; 0, or -1 with errno set when the close failed.
int stream_close(file_stream &stream);

// Closes a stream that edits went through. Some filesystems report a failed
// write only at close: then "<name>: Failed to update ELF header" is
// reported and 1 returned; otherwise 0.
int stream_close_edited(file_stream &stream, diag_sink &sink, const char *name);

// Reads up to size bytes at the position and advances past them. Returns
// the count read: less than size at the end of the file or on an error.
size_t stream_read(file_stream &stream, void *buffer, size_t size);

// Writes all size bytes at the position and advances past them. False with
// errno set on failure (a short write reports ENOSPC).
bool stream_write(file_stream &stream, const void *buffer, size_t size);

// Moves the position to an absolute offset; false for a negative offset.
bool stream_seek(file_stream &stream, int64_t offset);

int64_t stream_tell(const file_stream &stream);

// The file's size from fstat; false with errno set on failure.
bool stream_file_size(file_stream &stream, int64_t *size);

// Reads up to size bytes at offset, around the read-ahead window and
// without moving the position; *got gets the count, less than size only at
// the end of the file. False with errno set when a read failed.
bool stream_read_at(file_stream &stream, int64_t offset, void *buffer, size_t size, size_t *got);

}  // namespace hexquill
