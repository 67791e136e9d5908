#include "cmdline/name_list.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace hexquill {

name_list::name_list(int fd, bool owned) : fd_(fd), owned_(owned) {}

name_list::~name_list()
{
  close_descriptor();
}

name_list::name_list(name_list &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)), at_end_(other.at_end_),
      buffer_(std::move(other.buffer_)), start_(other.start_), filled_(other.filled_), name_(std::move(other.name_))
{
}

name_list &name_list::operator=(name_list &&other) noexcept
{
  if (this != &other) {
    close_descriptor();
    fd_ = std::exchange(other.fd_, -1);
    owned_ = std::exchange(other.owned_, false);
    at_end_ = other.at_end_;
    buffer_ = std::move(other.buffer_);
    start_ = other.start_;
    filled_ = other.filled_;
    name_ = std::move(other.name_);
  }
  return *this;
}

void name_list::close_descriptor()
{
  // A list is only read, so a failed close loses nothing.
  if (owned_ && fd_ >= 0)
    (void)::close(fd_);
  fd_ = -1;
  owned_ = false;
}

expected<name_list, int> name_list::open(const char *path)
{
  if (strcmp(path, "-") == 0)
    return name_list(STDIN_FILENO, false);
  int fd;
  do
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return unexpected<int>{errno};
  name_list list(fd, true);
  // A directory opens, but its first read would fail only after the file
  // arguments were edited.
  struct stat st;
  if (fstat(fd, &st) != 0)
    return unexpected<int>{errno};
  if (S_ISDIR(st.st_mode))
    return unexpected<int>{EISDIR};
  return list;
}

expected<const char *, int> name_list::next()
{
  name_.clear();
  for (;;) {
    if (start_ < filled_) {
      const char *begin = buffer_.data() + start_;
      const void *zero = memchr(begin, '\0', filled_ - start_);
      size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char *>(zero) - begin)
                                      : filled_ - start_;
      name_.append(begin, length);
      start_ += length;
      if (zero != nullptr) {
        ++start_;
        return name_.c_str();
      }
    }
    if (at_end_ || fd_ < 0) {
      at_end_ = true;
      // What follows the last zero byte is a name too, unless there is nothing.
      return name_.empty() ? static_cast<const char *>(nullptr) : name_.c_str();
    }
    if (buffer_.empty())
      buffer_.resize(read_size);
    ssize_t got;
    do
      got = ::read(fd_, buffer_.data(), buffer_.size());
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      int errnum = errno;
      at_end_ = true;
      close_descriptor();
      return unexpected<int>{errnum};
    }
    start_ = 0;
    filled_ = static_cast<size_t>(got);
    if (got == 0) {
      at_end_ = true;
      close_descriptor();
    }
  }
}

}  // namespace hexquill
