#include "support/file_stream.h"

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace hexquill {

namespace {

// What a positioned read got: count bytes, and the errno of a read that
// failed, or 0 when it stopped at the end of the file.
struct full_read {
  size_t count;
  int error;
};

// Reads until size bytes, the end of the file or an error.
full_read pread_full(const file_opener &io, int fd, unsigned char *buffer, size_t size, int64_t offset)
{
  // No file reaches past the largest offset: a read that would is cut
  // there, as at the end of a file, not refused.
  if (offset >= 0 && static_cast<uint64_t>(INT64_MAX - offset) < size)
    size = static_cast<size_t>(INT64_MAX - offset);
  size_t done = 0;
  while (done < size) {
    expected<size_t, int> n = io.read_at(fd, buffer + done, size - done, offset + static_cast<int64_t>(done));
    if (!n && n.error() == EINTR)
      continue;
    if (!n)
      return {done, n.error()};
    if (*n == 0)
      break;
    done += *n;
  }
  return {done, 0};
}

}  // namespace

int stream_registry::take_slot()
{
  for (int i = 0; i < slot_count; ++i) {
    if (!slots_[i].used) {
      slots_[i] = slot{true, false, 0, 0};
      ++used_count_;
      return i;
    }
  }
  untracked_opened_ = true;
  return -1;
}

void stream_registry::note_file(int index, dev_t dev, ino_t ino)
{
  if (index >= 0)
    slots_[index] = slot{true, true, dev, ino};
}

void stream_registry::release_slot(int index)
{
  if (index >= 0 && slots_[index].used) {
    slots_[index].used = false;
    --used_count_;
  }
}

bool stream_registry::write_may_show_elsewhere(int index) const
{
  if (index < 0 || !slots_[index].known || untracked_opened_)
    return true;
  if (used_count_ == 1)
    return false;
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
    (void)release();
    registry_ = std::exchange(other.registry_, nullptr);
    slot_ = std::exchange(other.slot_, -1);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    position_ = other.position_;
    written_ = other.written_;
    window_valid_ = false;
    other.window_valid_ = false;
    block_tried_ = other.block_tried_;
    block_valid_ = false;
    other.block_valid_ = false;
  }
  return *this;
}

file_stream::~file_stream()
{
  (void)release();
}

// Closes; only close() reports what the close said.
sys_result file_stream::release()
{
  sys_result closed;
  if (fd_ >= 0) {
    if (registry_ != nullptr)
      registry_->release_slot(slot_);
    if (::close(fd_) != 0)
      closed = unexpected<int>{errno};
  }
  registry_ = nullptr;
  slot_ = -1;
  fd_ = -1;
  return closed;
}

bool file_stream::window_covers() const
{
  return window_valid_ && window_generation_ == generation() && position_ >= window_offset_ &&
         static_cast<uint64_t>(position_ - window_offset_) <= window_length_;
}

expected<file_stream, open_failure> file_stream::open(stream_registry &registry, const char *path)
{
  return open(registry, path, registry.access_);
}

expected<file_stream, open_failure> file_stream::open(stream_registry &registry, const char *path,
                                                      file_access access)
{
  expected<int, int> opened = registry.opener_.open_file(path, access);
  if (!opened)
    return unexpected<open_failure>{{open_refusal::system_error, opened.error()}};
  int fd = *opened;
  // A closed standard descriptor is the first one handed out; a message
  // written to standard error would then land in the file.
  if (fd <= STDERR_FILENO) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int saved = errno;
    ::close(fd);
    if (moved < 0)
      return unexpected<open_failure>{{open_refusal::system_error, saved}};
    fd = moved;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    ::close(fd);
    return unexpected<open_failure>{{open_refusal::system_error, saved}};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected<open_failure>{{open_refusal::not_regular, EINVAL}};
  }
  int slot = registry.take_slot();
  registry.note_file(slot, st.st_dev, st.st_ino);
  if (registry.turn_ != nullptr)
    registry.turn_->opened(st.st_dev, st.st_ino);
  return file_stream(&registry, slot, fd, static_cast<int64_t>(st.st_size));
}

expected<file_stream, open_failure> file_stream::open_named(stream_registry &registry, const char *path)
{
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
    return unexpected<open_failure>{{open_refusal::not_regular, EINVAL}};
  // A path that stat cannot see is left to the open, which fails for it
  // with the reason of its own.
  return open(registry, path);
}

sys_result file_stream::close()
{
  if (fd_ < 0)
    return unexpected<int>{EBADF};
  window_valid_ = false;
  block_valid_ = false;
  return release();
}

sys_result file_stream::close_edited()
{
  bool written = written_;
  sys_result closed = close();
  if (!written)
    return {};
  return closed;
}

expected<size_t, int> file_stream::read(std::span<unsigned char> out)
{
  if (fd_ < 0)
    return unexpected<int>{EBADF};
  size_t size = out.size();
  if (size == 0)
    return size_t{0};
  if (window_covers()) {
    size_t start = static_cast<size_t>(position_ - window_offset_);
    size_t available = window_length_ - start;
    if (available >= size || window_at_eof_) {
      size_t n = available < size ? available : size;
      memcpy(out.data(), window_ + start, n);
      position_ += static_cast<int64_t>(n);
      return n;
    }
  }
  if (size > stream_window_size) {
    expected<size_t, int> got = read_at(position_, out);
    if (got)
      position_ += static_cast<int64_t>(*got);
    return got;
  }
  expected<bool, int> from_block = position_ == 0 ? fill_window_from_block(size) : expected<bool, int>{false};
  if (!from_block)
    return unexpected<int>{from_block.error()};
  if (*from_block) {
    size_t n = window_length_ < size ? window_length_ : size;
    memcpy(out.data(), window_, n);
    position_ += static_cast<int64_t>(n);
    return n;
  }
  full_read got = pread_full(registry_->opener_, fd_, window_, stream_window_size, position_);
  bool failed = got.error != 0;
  window_offset_ = position_;
  window_length_ = got.count;
  window_at_eof_ = got.count < stream_window_size && !failed;
  window_valid_ = !failed;
  window_generation_ = generation();
  // The read-ahead beyond what was asked may fail; what was asked may not.
  size_t n = got.count < size ? got.count : size;
  if (failed && n < size)
    return unexpected<int>{got.error};
  memcpy(out.data(), window_, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

// The first read at the start of the file reads the first block, and the
// window is taken from it: true then; false when the block was read before
// (the window's own read goes on), or the errno of a read that failed
// before the asked bytes came. A failure past them only shortens the block.
expected<bool, int> file_stream::fill_window_from_block(size_t asked)
{
  if (block_tried_ || !registry_->first_blocks_)
    return false;
  block_tried_ = true;
  // No further read only to find the end: the size the open found bounds it.
  size_t want = size_ >= 0 && static_cast<uint64_t>(size_) < stream_block_size ? static_cast<size_t>(size_)
                                                                               : stream_block_size;
  full_read got = pread_full(registry_->opener_, fd_, block_, want, 0);
  if (got.error != 0 && got.count < asked)
    return unexpected<int>{got.error};
  block_length_ = got.count;
  block_valid_ = true;
  block_generation_ = generation();
  window_offset_ = 0;
  window_length_ = block_length_ < stream_window_size ? block_length_ : stream_window_size;
  window_at_eof_ = got.error == 0 && block_length_ <= stream_window_size;
  window_valid_ = true;
  window_generation_ = block_generation_;
  memcpy(window_, block_, window_length_);
  return true;
}

bool file_stream::read_from_block(int64_t offset, std::span<unsigned char> out)
{
  if (!block_valid_ || block_generation_ != generation() || offset < 0 ||
      static_cast<uint64_t>(offset) > block_length_ || out.size() > block_length_ - static_cast<size_t>(offset))
    return false;
  memcpy(out.data(), block_ + offset, out.size());
  return true;
}

write_result file_stream::write(std::span<const unsigned char> bytes)
{
  if (fd_ < 0)
    return {0, unexpected<int>{EBADF}};
  block_valid_ = false;
  size_t size = bytes.size();
  bool window_was_valid = window_valid_ && window_generation_ == generation();
  if (registry_->write_may_show_elsewhere(slot_))
    ++registry_->writes_count_;
  window_valid_ = false;  // until patched below
  written_ = true;
  const unsigned char *in = bytes.data();
  size_t done = 0;
  const file_opener &io = registry_->opener_;
  while (done < size) {
    expected<size_t, int> n = io.write_at(fd_, in + done, size - done, position_ + static_cast<int64_t>(done));
    if (!n && n.error() == EINTR)
      continue;
    if (!n)
      return {done, unexpected<int>{n.error()}};
    if (*n == 0)
      return {done, unexpected<int>{ENOSPC}};
    done += *n;
  }

  // Keep the window in step with what is now in the file.
  int64_t window_end = window_offset_ + static_cast<int64_t>(window_length_);
  int64_t write_end = position_ + static_cast<int64_t>(size);
  if (window_was_valid && !(window_at_eof_ && write_end > window_end)) {
    int64_t from = position_ > window_offset_ ? position_ : window_offset_;
    int64_t to = write_end < window_end ? write_end : window_end;
    if (from < to)
      memcpy(window_ + (from - window_offset_), in + (from - position_), static_cast<size_t>(to - from));
    window_valid_ = true;
    window_generation_ = generation();
  }
  position_ = write_end;
  return {size, {}};
}

sys_result file_stream::seek(int64_t offset)
{
  if (offset < 0)
    return unexpected<int>{EINVAL};
  position_ = offset;
  return {};
}

expected<int64_t, int> file_stream::size()
{
  if (fd_ < 0)
    return unexpected<int>{EBADF};
  return size_;
}

expected<size_t, int> file_stream::read_at(int64_t offset, std::span<unsigned char> out)
{
  if (fd_ < 0)
    return unexpected<int>{EBADF};
  full_read got = pread_full(registry_->opener_, fd_, out.data(), out.size(), offset);
  if (got.error != 0)
    return unexpected<int>{got.error};
  return got.count;
}

}  // namespace hexquill
