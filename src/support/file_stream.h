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

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>
#include <utility>

#include "support/file_opener.h"
#include "support/file_turn.h"
#include "support/result.h"

// Offsets are 64-bit on every host; a 32-bit one needs the build to ask.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace hexquill {

constexpr size_t stream_window_size = 124;  // 60-byte member header + 64-byte ELF header
// The first read of a stream at its start takes this much, when its
// registry asks: the header, program headers and notes of an ordinary
// shared object or executable then cost that one read. A larger block
// copies more than it saves over a tree of files.
constexpr size_t stream_block_size = 1024;

class file_stream;

// What a write came to: done, or the error number that stopped it, and in
// either case how many of the bytes asked for reached the file (all of
// them when done). A write cut short leaves the bytes before the cut in
// the file; the caller must know which.
class [[nodiscard]] write_result {
public:
  write_result(size_t written, sys_result result) : written_(written), result_(result) {}

  bool ok() const { return result_.ok(); }
  explicit operator bool() const { return result_.ok(); }
  int error() const { return result_.error(); }
  size_t written() const { return written_; }

private:
  size_t written_;
  sys_result result_;
};

// Why a stream did not open: a system error (error holds its errno), or a
// path that is not a regular file (error is EINVAL).
enum class open_refusal : unsigned char { system_error, not_regular };
struct open_failure {
  open_refusal refusal = open_refusal::system_error;
  int error = 0;
};

// The streams one edit has open, and the file (device and inode) under
// each, taken when it was opened. A write through a stream whose file
// differs from the files of all other open streams leaves their windows
// valid, so a thin archive's header window survives the edits of its member
// files and of a nested archive's members. Streams beyond the table's room
// make every write count.
//
// The trade-off: eight slots and a counter per edit, against a nested
// archive's member header that would otherwise be read again after every
// member edited through another stream. Without the registry a nested
// reference costs 3.03 system calls instead of 2.5.
class stream_registry {
public:
  // Every stream of the registry is opened with access; each open waits
  // for its turn at the file when a turn is given.
  explicit stream_registry(const file_opener &opener, file_access access = file_access::read_write,
                           file_turn *turn = nullptr)
      : opener_(opener), access_(access), turn_(turn)
  {
  }
  stream_registry(const stream_registry &) = delete;
  stream_registry &operator=(const stream_registry &) = delete;

  // Each stream's first read at its start takes the first block, for an
  // edit that reads the tables after the header; one that reads only the
  // header reads no more than the window.
  void read_first_blocks() { first_blocks_ = true; }

private:
  // What a stream asks of its registry, and nothing else.
  friend class file_stream;

  struct slot {
    bool used;
    bool known;
    dev_t dev;
    ino_t ino;
  };
  static constexpr int slot_count = 8;

  int take_slot();
  void release_slot(int index);
  void note_file(int index, dev_t dev, ino_t ino);
  bool write_may_show_elsewhere(int index) const;

  const file_opener &opener_;
  file_access access_;
  file_turn *turn_;
  bool first_blocks_ = false;
  // Counts writes that may have changed what another stream's window shows.
  uint64_t writes_count_ = 0;
  int used_count_ = 0;  // slots in use: with one, no other window to spoil
  bool untracked_opened_ = false;
  slot slots_[slot_count] = {};
};

// Move-only; closes its file when it dies, unless closed before. A stream
// that is closed, moved from or never opened refuses every read and write
// with EBADF.
class file_stream {
public:
  file_stream() = default;
  file_stream(file_stream &&other) noexcept;
  file_stream &operator=(file_stream &&other) noexcept;
  ~file_stream();

  // Opens an existing file for reading and writing through the registry's
  // opener; never creates or truncates. What the descriptor refers to is
  // checked before anything else: anything but a regular file is closed
  // again and refused. The descriptor is never one of the standard ones, so
  // no message can land in the file when one of those was closed.
  static expected<file_stream, open_failure> open(stream_registry &registry, const char *path);
  // The same with the access given here instead of the registry's.
  static expected<file_stream, open_failure> open(stream_registry &registry, const char *path, file_access access);

  // open for a path that an archive names (a thin archive's member file, a
  // nested archive): a path that stat shows is not a regular file is
  // refused before it is opened, since opening a device can have effects of
  // its own. File arguments get the same stat from the driver.
  static expected<file_stream, open_failure> open_named(stream_registry &registry, const char *path);

  bool is_open() const { return fd_ >= 0; }

  // Closes; the error number when the close failed (EBADF when the stream
  // was not open).
  sys_result close();

  // Closes a stream that edits went through. Some filesystems report a
  // failed write only at close: the error number of a close that fails
  // after a write; done when nothing was written, whatever the close said.
  sys_result close_edited();

  // Reads up to out.size() bytes at the position and advances past them.
  // The count read, less than asked only at the end of the file, or the
  // error number of a read that failed before the bytes asked for were in
  // hand: an error is never a short count.
  expected<size_t, int> read(std::span<unsigned char> out);

  // Writes all bytes at the position and advances past them; the error
  // number when that failed (a write that moves nothing reports ENOSPC),
  // with the count that went out before it. A failed write leaves the
  // position where it was.
  write_result write(std::span<const unsigned char> bytes);

  // Moves the position to an absolute offset; EINVAL for a negative one.
  sys_result seek(int64_t offset);

  int64_t tell() const { return position_; }

  // The file's size, as the fstat after the open found it: the edits
  // never change it, so nothing asks again.
  expected<int64_t, int> size();

  // Reads up to out.size() bytes at offset, around the read-ahead window
  // and without moving the position: the count, less than asked only at
  // the end of the file, or the errno of a failed read, even after some
  // bytes.
  expected<size_t, int> read_at(int64_t offset, std::span<unsigned char> out);

  // Fills out from the stream's first block when it holds all of
  // [offset, offset + out.size()) as the file now is: true then, and
  // nothing was read; false and out untouched otherwise.
  bool read_from_block(int64_t offset, std::span<unsigned char> out);

private:
  file_stream(stream_registry *registry, int slot, int fd, int64_t size)
      : registry_(registry), slot_(slot), fd_(fd), size_(size)
  {
  }
  sys_result release();
  bool window_covers() const;
  expected<bool, int> fill_window_from_block(size_t asked);
  uint64_t generation() const { return registry_ != nullptr ? registry_->writes_count_ : 0; }

  stream_registry *registry_ = nullptr;
  int slot_ = -1;              // in the registry; -1 when untracked
  int fd_ = -1;
  int64_t size_ = 0;           // from the fstat after the open
  int64_t position_ = 0;       // where the next read or write happens
  int64_t window_offset_ = 0;  // file offset of window_[0]
  size_t window_length_ = 0;   // bytes valid in window_
  bool window_at_eof_ = false; // the file ended inside or right after the window
  bool window_valid_ = false;  // filled and not made stale by a write
  uint64_t window_generation_ = 0;  // the registry's writes count when filled
  bool written_ = false;       // something was written through this stream
  unsigned char window_[stream_window_size];
  // The first block, read by the first read at the start of the file; kept
  // valid as the window is, and dropped at this stream's first write.
  size_t block_length_ = 0;
  bool block_tried_ = false;  // the first read at the start has happened
  bool block_valid_ = false;
  uint64_t block_generation_ = 0;
  unsigned char block_[stream_block_size];
};

// ---------------------------------------------------------------------------
}  // namespace hexquill
