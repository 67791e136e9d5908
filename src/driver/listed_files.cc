#include "driver/listed_files.h"

#include "driver/edit_file.h"
#include "support/diag.h"
#include "support/system_error.h"

namespace hexquill {

void report_unreadable_list(diag_sink &sink, const char *path, int errnum)
{
  error(sink, "%s: Failed to read file names: %s\n", path, system_error_text(errnum).c_str());
}

status edit_listed_files(const edit_context &context, run_report &report, name_list &list, const char *path)
{
  status result = status::ok;
  for (;;) {
    expected<const char *, int> name = list.next();
    if (!name) {
      report.file_started(path);
      report_unreadable_list(context.sink, path, name.error());
      report.file_done(status::failed);
      return status::failed;
    }
    if (*name == nullptr)
      return result;
    status file_status;
    report.file_started(*name);
    if (**name == '\0') {
      error(context.sink, "%s: empty file name in list\n", path);
      file_status = status::failed;
    } else {
      file_status = edit_one_file(context, *name);
    }
    report.file_done(file_status);
    if (file_status != status::ok)
      result = status::failed;
  }
}

}  // namespace hexquill
