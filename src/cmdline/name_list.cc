#include "cmdline/name_list.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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
{
  *this = std::move(other);
}

name_list &name_list::operator=(name_list &&other) noexcept
{
  if (this != &other) {
    close_descriptor();
    fd_ = std::exchange(other.fd_, -1);
    owned_ = std::exchange(other.owned_, false);
    at_end_ = other.at_end_;
    may_block_ = other.may_block_;
    too_long_ = other.too_long_;
    keep_whole_ = other.keep_whole_;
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
  bool standard_input = strcmp(path, "-") == 0;
  int fd = STDIN_FILENO;
  if (!standard_input) {
    do
      fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
      return unexpected<int>{errno};
  }
  name_list list(fd, !standard_input);
  // A directory opens, but its first read would fail only after the file
  // arguments were edited; so would that of a closed standard input.
  struct stat st;
  if (fstat(fd, &st) != 0)
    return unexpected<int>{errno};
  if (S_ISDIR(st.st_mode))
    return unexpected<int>{EISDIR};
  list.may_block_ = !S_ISREG(st.st_mode);
  return list;
}

// A read from a pipe can wait for ever, and a stop signal restarts it; a
// poll is never restarted, so the wait is made there. The timeout only
// covers a signal that lands between the check and the poll.
bool name_list::wait_for_data(const volatile sig_atomic_t *stop)
{
  for (;;) {
    if (stop != nullptr && *stop != 0)
      return false;
    if (!may_block_)
      return true;
    struct pollfd ready = {fd_, POLLIN, 0};
    int got = poll(&ready, 1, 1000);
    if (got > 0 || (got < 0 && errno != EINTR))
      return true;  // data, the end, or an error that the read will give
  }
}

bool name_list::take_buffered()
{
  if (start_ >= filled_)
    return false;
  const char *begin = buffer_.data() + start_;
  const void *zero = memchr(begin, '\0', filled_ - start_);
  size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char *>(zero) - begin) : filled_ - start_;
  // Past the longest name that can be opened nothing more is kept, unless
  // names are kept whole.
  size_t room = keep_whole_ ? length : longest_name - name_.size();
  if (name_.size() + length > longest_name)
    too_long_ = true;
  name_.append(begin, length < room ? length : room);
  start_ += length;
  if (zero == nullptr)
    return false;
  ++start_;
  return true;
}

sys_result name_list::refill()
{
  ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
  // Interrupted: the caller waits again, which looks at the stop flag.
  if (got < 0 && errno == EINTR)
    return {};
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
  return {};
}

expected<const char *, int> name_list::next(const volatile sig_atomic_t *stop)
{
  name_.clear();
  too_long_ = false;
  for (;;) {
    if (take_buffered())
      return name_.c_str();
    if (at_end_ || fd_ < 0) {
      at_end_ = true;
      // What follows the last zero byte is a name too, unless there is nothing.
      return name_.empty() ? static_cast<const char *>(nullptr) : name_.c_str();
    }
    if (buffer_.empty())
      buffer_.resize(read_size);
    if (!wait_for_data(stop))
      return static_cast<const char *>(nullptr);
    if (sys_result read = refill(); !read)
      return unexpected<int>{read.error()};
  }
}

}  // namespace hexquill
