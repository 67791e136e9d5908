#include "edit/edit_messages.h"

#include "support/system_error.h"

namespace hexquill {

void report_header_update_failure(diag_sink &sink, const char *name, int errnum)
{
  error(sink, "%s: Failed to update ELF header: %s\n", name, system_error_text(errnum).c_str());
}

void report_not_ordinary(diag_sink &sink, const char *path)
{
  error(sink, "'%s' is not an ordinary file\n", path);
}

void report_open_failure(diag_sink &sink, const char *path, const open_failure &failure)
{
  if (failure.refusal == open_refusal::not_regular)
    report_not_ordinary(sink, path);
  else
    error(sink, "Input file '%s' is not readable\n", path);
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
