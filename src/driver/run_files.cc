#include "driver/run_files.h"

#include "driver/listed_files.h"
#include "driver/parallel_run.h"
#include "edit/edit_file.h"

namespace hexquill {

namespace {

status edit_one_by_one(const edit_context &context, run_report &report, const run_files &files)
{
  status result = status::ok;
  for (char *const *file = files.first; file != files.last && !context.stop_asked(); ++file) {
    report.file_started(*file);
    status file_status = edit_one_file(context, *file);
    report.file_done(file_status);
    if (file_status != status::ok)
      result = status::failed;
  }
  // The list's names come after the file arguments.
  if (files.list != nullptr && edit_listed_files(context, report, *files.list, files.list_path) != status::ok)
    result = status::failed;
  return result;
}

// Queues the list's names as they are read: ok, or the list's errno when it
// could not be read further.
expected<bool, int> queue_listed_names(const edit_context &context, parallel_run &run, const run_files &files)
{
  while (!context.stop_asked()) {
    expected<const char *, int> name = files.list->next(context.stop);
    if (!name)
      return unexpected<int>{name.error()};
    if (*name == nullptr)
      break;
    run.add({*name, files.list_path, files.list->too_long()});
  }
  return true;
}

}  // namespace

status edit_files(const edit_context &context, run_report &report, const run_files &files, unsigned workers)
{
  if (workers <= 1)
    return edit_one_by_one(context, report, files);
  parallel_run run(context, report, workers, limits_for(workers));
  if (run.workers() == 0)
    return edit_one_by_one(context, report, files);
  for (char *const *file = files.first; file != files.last && !context.stop_asked(); ++file)
    run.add({*file, nullptr, false});
  expected<bool, int> listed = true;
  if (files.list != nullptr)
    listed = queue_listed_names(context, run, files);
  status result = run.finish();
  // A list that cannot be read further is its own failure, after every name
  // read from it.
  if (!listed && !context.stop_asked()) {
    report.file_started(files.list_path);
    report_unreadable_list(context.sink, files.list_path, listed.error());
    report.file_done(status::failed);
    result = status::failed;
  }
  return result;
}

}  // namespace hexquill
