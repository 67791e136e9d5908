#include "support/file_opener.h"

#include <fcntl.h>

namespace hexquill {

int system_opener::open_read_write(const char *path) const
{
  // Whatever the path turns out to be, the open itself must neither wait
  // (a FIFO without a writer) nor make a terminal the controlling one.
  return open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace hexquill
