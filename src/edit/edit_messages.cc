#include "edit/edit_messages.h"

#include "support/system_error.h"

namespace hexquill {

void report_header_update_failure(diag_sink &sink, const char *name, int errnum)
{
  error(sink, "%s: Failed to update ELF header: %s\n", name, system_error_text(errnum).c_str());
}

status close_after_edit(diag_sink &sink, file_stream &stream, const char *name)
{
  sys_result closed = stream.close_edited();
  if (closed)
    return status::ok;
  report_header_update_failure(sink, name, closed.error());
  return status::failed;
}

}  // namespace hexquill
