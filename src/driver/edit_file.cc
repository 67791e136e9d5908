#include "driver/edit_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "archive/archive_walk.h"
#include "elf/elf_header.h"
#include "elf/x86_feature.h"
#include "support/diag.h"
#include "support/file_stream.h"
#include "support/option_state.h"

namespace hexquill {

int edit_one_file(const char *path)
{
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT)
      error("'%s': No such file\n", path);
    else
      error("Could not locate '%s'.  System error message: %s\n", path, strerror(errno));
    return 1;
  }
  if ((st.st_mode & S_IFMT) != S_IFREG) {
    error("'%s' is not an ordinary file\n", path);
    return 1;
  }

  file_stream *stream = stream_open(path);
  if (stream == nullptr) {
    error("Input file '%s' is not readable\n", path);
    return 1;
  }

  int status;
  char magic[8];
  if (stream_read(stream, magic, sizeof magic) != sizeof magic) {
    error("%s: Failed to read file's magic number\n", path);
    status = 1;
  } else if (memcmp(magic, "!<arch>\n", 8) == 0) {
    status = edit_archive(path, stream, false);
  } else if (memcmp(magic, "!<thin>\n", 8) == 0) {
    status = edit_archive(path, stream, true);
  } else {
    stream_seek(stream, 0);
    status = rewrite_elf_header(path, stream);
    // The type as read decides, not a type that was just written.
    if (status == 0 && (file_header.e_type == ET_EXEC || file_header.e_type == ET_DYN) &&
        (enable_features | disable_features) != 0)
      status = update_x86_feature_property(path, stream);
  }

  return status | stream_close_edited(stream, path);
}

}  // namespace hexquill
