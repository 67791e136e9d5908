// A read-write file stream built on positioned I/O.
//
// The tool reads tiny pieces of a file (an 8-byte magic, a 60-byte member
// header, a 52- or 64-byte ELF header) at scattered offsets and writes back
// one header at a time. A stdio stream would read a whole buffer at every
// seek and flush on every write; this one keeps a small read-ahead window,
// big enough for a member header followed by an ELF header, so a member
// costs one pread and, when it changes, one pwrite. Writes go to the file at
// once, so their errors are seen where they happen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hexquill {

constexpr size_t stream_window_size = 124;  // 60-byte member header + 64-byte ELF header

struct file_stream {
  int fd;
  int64_t position;           // where the next read or write happens
  int64_t window_offset;      // file offset of window[0]
  size_t window_length;       // bytes valid in window
  bool window_at_eof;         // the file ended inside or right after the window
  uint64_t window_generation; // the window is stale unless this matches the writes count
  bool written;               // something was written through this stream
  unsigned char window[stream_window_size];
};

// Opens an existing file for reading and writing; never creates or
// truncates. Null with errno set on failure.
file_stream *stream_open(const char *path);

// Closes and frees; 0, or -1 with errno set when the close failed.
int stream_close(file_stream *stream);

// Closes and frees a stream that edits went through. Some filesystems
// report a failed write only at close: then "<name>: Failed to update ELF
// header" is reported and 1 returned; otherwise 0.
int stream_close_edited(file_stream *stream, const char *name);

// Reads up to size bytes at the position and advances past them. Returns
// the count read: less than size at the end of the file or on an error.
size_t stream_read(file_stream *stream, void *buffer, size_t size);

// Writes all size bytes at the position and advances past them. False with
// errno set on failure (a short write reports ENOSPC).
bool stream_write(file_stream *stream, const void *buffer, size_t size);

// Moves the position to an absolute offset; false for a negative offset.
bool stream_seek(file_stream *stream, int64_t offset);

int64_t stream_tell(const file_stream *stream);

// The file's size from fstat; false with errno set on failure.
bool stream_file_size(const file_stream *stream, int64_t *size);

}  // namespace hexquill
