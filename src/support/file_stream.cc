#include "support/file_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/alloc.h"
#include "support/diag.h"

namespace hexquill {

namespace {

// Counts writes that may have changed what another stream's window shows.
// A window filled before such a write may be stale when two streams look at
// one file (a thin archive that names itself, say), so it is refilled; a
// stream's own writes patch its window.
uint64_t writes_count = 0;

// The open streams, and the file (device and inode) under each once its size
// was asked for: the archive walk asks for the archive's and the nested
// archive's. A write through a stream whose file differs from the files of
// all other open streams leaves their windows valid, so a thin archive's
// header window survives the edits of a nested archive's members. Streams
// not in this table (too many open) make every write count.
struct open_stream {
  const file_stream *stream;
  bool known;
  dev_t dev;
  ino_t ino;
};
constexpr size_t max_open_streams = 8;
open_stream open_streams[max_open_streams];
size_t open_stream_count = 0;
bool untracked_stream_opened = false;

open_stream *find_open_stream(const file_stream *s)
{
  for (size_t i = 0; i < open_stream_count; ++i)
    if (open_streams[i].stream == s)
      return &open_streams[i];
  return nullptr;
}

bool write_may_show_elsewhere(const file_stream *s)
{
  const open_stream *self = find_open_stream(s);
  if (self == nullptr || !self->known || untracked_stream_opened)
    return true;
  for (size_t i = 0; i < open_stream_count; ++i) {
    const open_stream &other = open_streams[i];
    if (other.stream != s && (!other.known || (other.dev == self->dev && other.ino == self->ino)))
      return true;
  }
  return false;
}

// Reads until size bytes, the end of the file or an error; returns the count.
size_t pread_full(int fd, unsigned char *buffer, size_t size, int64_t offset,
                  bool *failed = nullptr)
{
  size_t done = 0;
  if (failed != nullptr)
    *failed = false;
  while (done < size) {
    ssize_t n = pread(fd, buffer + done, size - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && failed != nullptr)
      *failed = true;
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool window_covers(const file_stream *s)
{
  return s->window_generation == writes_count && s->position >= s->window_offset &&
         static_cast<uint64_t>(s->position - s->window_offset) <= s->window_length;
}

}  // namespace

file_stream *stream_open(const char *path)
{
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  auto *s = static_cast<file_stream *>(alloc_or_die(sizeof(file_stream)));
  if (open_stream_count < max_open_streams)
    open_streams[open_stream_count++] = open_stream{s, false, 0, 0};
  else
    untracked_stream_opened = true;
  s->fd = fd;
  s->position = 0;
  s->window_offset = 0;
  s->window_length = 0;
  s->window_at_eof = false;
  s->written = false;
  s->window_generation = writes_count - 1;  // empty window, never valid
  return s;
}

int stream_close(file_stream *stream)
{
  if (open_stream *entry = find_open_stream(stream))
    *entry = open_streams[--open_stream_count];
  int result = close(stream->fd);
  int saved = errno;
  free(stream);
  errno = saved;
  return result == 0 ? 0 : -1;
}

int stream_close_edited(file_stream *stream, const char *name)
{
  bool written = stream->written;
  if (stream_close(stream) == 0 || !written)
    return 0;
  error("%s: Failed to update ELF header: %s\n", name, strerror(errno));
  return 1;
}

size_t stream_read(file_stream *s, void *buffer, size_t size)
{
  if (size == 0)
    return 0;
  auto *out = static_cast<unsigned char *>(buffer);
  if (window_covers(s)) {
    size_t start = static_cast<size_t>(s->position - s->window_offset);
    size_t available = s->window_length - start;
    if (available >= size || s->window_at_eof) {
      size_t n = available < size ? available : size;
      memcpy(out, s->window + start, n);
      s->position += static_cast<int64_t>(n);
      return n;
    }
  }
  if (size > stream_window_size) {
    size_t n = pread_full(s->fd, out, size, s->position);
    s->position += static_cast<int64_t>(n);
    return n;
  }
  bool failed;
  size_t got = pread_full(s->fd, s->window, stream_window_size, s->position, &failed);
  s->window_offset = s->position;
  s->window_length = got;
  s->window_at_eof = got < stream_window_size && !failed;
  s->window_generation = failed ? writes_count - 1 : writes_count;
  size_t n = got < size ? got : size;
  memcpy(out, s->window, n);
  s->position += static_cast<int64_t>(n);
  return n;
}

bool stream_write(file_stream *s, const void *buffer, size_t size)
{
  bool window_was_valid = s->window_generation == writes_count;
  if (write_may_show_elsewhere(s))
    ++writes_count;
  s->window_generation = writes_count - 1;  // until patched below
  s->written = true;
  auto *in = static_cast<const unsigned char *>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(s->fd, in + done, size - done, s->position + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }

  // Keep the window in step with what is now in the file.
  int64_t window_end = s->window_offset + static_cast<int64_t>(s->window_length);
  int64_t write_end = s->position + static_cast<int64_t>(size);
  if (window_was_valid && !(s->window_at_eof && write_end > window_end)) {
    int64_t from = s->position > s->window_offset ? s->position : s->window_offset;
    int64_t to = write_end < window_end ? write_end : window_end;
    if (from < to)
      memcpy(s->window + (from - s->window_offset), in + (from - s->position),
             static_cast<size_t>(to - from));
    s->window_generation = writes_count;
  }
  s->position = write_end;
  return true;
}

bool stream_seek(file_stream *stream, int64_t offset)
{
  if (offset < 0) {
    errno = EINVAL;
    return false;
  }
  stream->position = offset;
  return true;
}

int64_t stream_tell(const file_stream *stream)
{
  return stream->position;
}

bool stream_file_size(const file_stream *stream, int64_t *size)
{
  struct stat st;
  if (fstat(stream->fd, &st) != 0)
    return false;
  if (open_stream *entry = find_open_stream(stream))
    *entry = open_stream{stream, true, st.st_dev, st.st_ino};
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

}  // namespace hexquill
