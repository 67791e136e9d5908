#include "support/file_opener.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace hexquill {

expected<size_t, int> system_read_at(int fd, unsigned char *buffer, size_t size, int64_t offset)
{
  ssize_t n = pread(fd, buffer, size, offset);
  if (n < 0)
    return unexpected<int>{errno};
  return static_cast<size_t>(n);
}

expected<size_t, int> system_write_at(int fd, const unsigned char *bytes, size_t size, int64_t offset)
{
  ssize_t n = pwrite(fd, bytes, size, offset);
  if (n < 0)
    return unexpected<int>{errno};
  return static_cast<size_t>(n);
}

expected<int, int> system_opener::open_file(const char *path, file_access access) const
{
  // Whatever the path turns out to be, the open itself must neither wait
  // (a FIFO without a writer) nor make a terminal the controlling one.
  int mode = access == file_access::read_write ? O_RDWR : O_RDONLY;
  // A stop signal does not restart a call; an open it interrupts (on a
  // network file system) is made again, and the stop seen after the file.
  int fd;
  do
    fd = open(path, mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return unexpected<int>{errno};
  return fd;
}

}  // namespace hexquill
