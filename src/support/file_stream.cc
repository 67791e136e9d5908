#include "support/file_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "support/system_error.h"

namespace hexquill {

namespace {

// Reads until size bytes, the end of the file or an error; returns the count.
size_t pread_full(int fd, unsigned char *buffer, size_t size, int64_t offset, bool *failed = nullptr)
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

}  // namespace

int stream_registry::take_slot()
{
  for (int i = 0; i < slot_count; ++i) {
    if (!slots_[i].used) {
      slots_[i] = slot{true, false, 0, 0};
      return i;
    }
  }
  untracked_opened_ = true;
  return -1;
}

void stream_registry::release_slot(int index)
{
  if (index >= 0)
    slots_[index].used = false;
}

bool stream_registry::write_may_show_elsewhere(int index) const
{
  if (index < 0 || !slots_[index].known || untracked_opened_)
    return true;
  const slot &self = slots_[index];
  for (int i = 0; i < slot_count; ++i) {
    const slot &other = slots_[i];
    if (i != index && other.used && (!other.known || (other.dev == self.dev && other.ino == self.ino)))
      return true;
  }
  return false;
}

file_stream::file_stream(file_stream &&other) noexcept
{
  *this = std::move(other);
}

// The descriptor, its registry slot and the position move; the window starts
// empty, as after a seek elsewhere.
file_stream &file_stream::operator=(file_stream &&other) noexcept
{
  if (this != &other) {
    release();
    registry_ = std::exchange(other.registry_, nullptr);
    slot_ = std::exchange(other.slot_, -1);
    fd_ = std::exchange(other.fd_, -1);
    position_ = other.position_;
    written_ = other.written_;
    window_valid_ = false;
    other.window_valid_ = false;
  }
  return *this;
}

file_stream::~file_stream()
{
  release();
}

// Closes without looking at the result; stream_close reports it.
void file_stream::release()
{
  if (fd_ >= 0) {
    if (registry_ != nullptr)
      registry_->release_slot(slot_);
    close(fd_);
  }
  registry_ = nullptr;
  slot_ = -1;
  fd_ = -1;
}

bool file_stream::window_covers() const
{
  return window_valid_ && window_generation_ == generation() && position_ >= window_offset_ &&
         static_cast<uint64_t>(position_ - window_offset_) <= window_length_;
}

file_stream stream_open(stream_registry &registry, const char *path, bool *not_regular)
{
  if (not_regular != nullptr)
    *not_regular = false;
  int fd = registry.opener_.open_file(path, registry.access_);
  if (fd < 0)
    return file_stream();
  // A closed standard descriptor is the first one handed out; a message
  // written to standard error would then land in the file.
  if (fd <= STDERR_FILENO) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int saved = errno;
    close(fd);
    if (moved < 0) {
      errno = saved;
      return file_stream();
    }
    fd = moved;
  }
  struct stat st;
  bool looked = fstat(fd, &st) == 0;
  if (!looked || !S_ISREG(st.st_mode)) {
    int saved = looked ? EINVAL : errno;
    if (looked && not_regular != nullptr)
      *not_regular = true;
    close(fd);
    errno = saved;
    return file_stream();
  }
  int slot = registry.take_slot();
  if (slot >= 0)
    registry.slots_[slot] = stream_registry::slot{true, true, st.st_dev, st.st_ino};
  return file_stream(&registry, slot, fd);
}

file_stream stream_open_named(stream_registry &registry, const char *path, bool *not_regular)
{
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    *not_regular = true;
    errno = EINVAL;
    return file_stream();
  }
  // A path that stat cannot see is left to the open, which fails for it
  // with the reason of its own.
  return stream_open(registry, path, not_regular);
}

int stream_close(file_stream &stream)
{
  if (stream.registry_ != nullptr)
    stream.registry_->release_slot(stream.slot_);
  int result = close(stream.fd_);
  stream.registry_ = nullptr;
  stream.slot_ = -1;
  stream.fd_ = -1;
  return result == 0 ? 0 : -1;
}

int stream_close_edited(file_stream &stream, diag_sink &sink, const char *name)
{
  bool written = stream.written_;
  if (stream_close(stream) == 0 || !written)
    return 0;
  error(sink, "%s: Failed to update ELF header: %s\n", name, system_error_text(errno).c_str());
  return 1;
}

size_t stream_read(file_stream &s, void *buffer, size_t size)
{
  if (size == 0)
    return 0;
  auto *out = static_cast<unsigned char *>(buffer);
  if (s.window_covers()) {
    size_t start = static_cast<size_t>(s.position_ - s.window_offset_);
    size_t available = s.window_length_ - start;
    if (available >= size || s.window_at_eof_) {
      size_t n = available < size ? available : size;
      memcpy(out, s.window_ + start, n);
      s.position_ += static_cast<int64_t>(n);
      return n;
    }
  }
  if (size > stream_window_size) {
    size_t n = pread_full(s.fd_, out, size, s.position_);
    s.position_ += static_cast<int64_t>(n);
    return n;
  }
  bool failed;
  size_t got = pread_full(s.fd_, s.window_, stream_window_size, s.position_, &failed);
  s.window_offset_ = s.position_;
  s.window_length_ = got;
  s.window_at_eof_ = got < stream_window_size && !failed;
  s.window_valid_ = !failed;
  s.window_generation_ = s.generation();
  size_t n = got < size ? got : size;
  memcpy(out, s.window_, n);
  s.position_ += static_cast<int64_t>(n);
  return n;
}

bool stream_write(file_stream &s, const void *buffer, size_t size)
{
  bool window_was_valid = s.window_valid_ && s.window_generation_ == s.generation();
  if (s.registry_->write_may_show_elsewhere(s.slot_))
    ++s.registry_->writes_count_;
  s.window_valid_ = false;  // until patched below
  s.written_ = true;
  auto *in = static_cast<const unsigned char *>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(s.fd_, in + done, size - done, s.position_ + static_cast<int64_t>(done));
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
  int64_t window_end = s.window_offset_ + static_cast<int64_t>(s.window_length_);
  int64_t write_end = s.position_ + static_cast<int64_t>(size);
  if (window_was_valid && !(s.window_at_eof_ && write_end > window_end)) {
    int64_t from = s.position_ > s.window_offset_ ? s.position_ : s.window_offset_;
    int64_t to = write_end < window_end ? write_end : window_end;
    if (from < to)
      memcpy(s.window_ + (from - s.window_offset_), in + (from - s.position_), static_cast<size_t>(to - from));
    s.window_valid_ = true;
    s.window_generation_ = s.generation();
  }
  s.position_ = write_end;
  return true;
}

bool stream_seek(file_stream &stream, int64_t offset)
{
  if (offset < 0) {
    errno = EINVAL;
    return false;
  }
  stream.position_ = offset;
  return true;
}

int64_t stream_tell(const file_stream &stream)
{
  return stream.position_;
}

bool stream_file_size(file_stream &stream, int64_t *size)
{
  struct stat st;
  if (fstat(stream.fd_, &st) != 0)
    return false;
  if (stream.registry_ != nullptr && stream.slot_ >= 0)
    stream.registry_->slots_[stream.slot_] = stream_registry::slot{true, true, st.st_dev, st.st_ino};
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

bool stream_read_at(file_stream &stream, int64_t offset, void *buffer, size_t size, size_t *got)
{
  bool failed;
  *got = pread_full(stream.fd_, static_cast<unsigned char *>(buffer), size, offset, &failed);
  return !failed;
}

}  // namespace hexquill
