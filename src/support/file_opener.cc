#include "support/file_opener.h"

#include <fcntl.h>

namespace hexquill {

int system_opener::open_file(const char *path, file_access access) const
{
  // Whatever the path turns out to be, the open itself must neither wait
  // (a FIFO without a writer) nor make a terminal the controlling one.
  int mode = access == file_access::read_write ? O_RDWR : O_RDONLY;
  return open(path, mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace hexquill
