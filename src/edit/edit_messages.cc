/*
 * Turns a failed close of an edited stream into a message and a failed status, so the caller can
 * act on it.
 */
#include "edit/edit_messages.h"

#include "support/system_error.h"

namespace hexquill {

status close_after_edit(diag_sink &sink, file_stream &stream, const char *name)
{
  sys_result closed = stream.close_edited();
  if (closed)
    return status::ok;
  error(sink, "%s: Failed to update ELF header: %s\n", name, system_error_text(closed.error()).c_str());
  return status::failed;
}

}  // namespace hexquill
