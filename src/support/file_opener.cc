#include "support/file_opener.h"

#include <fcntl.h>

namespace hexquill {

int system_opener::open_read_write(const char *path) const
{
  return open(path, O_RDWR | O_CLOEXEC);
}

}  // namespace hexquill
