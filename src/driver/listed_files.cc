#include "driver/listed_files.h"

#include <cerrno>
#include <string_view>

#include "edit/edit_file.h"
#include "support/diag.h"
#include "support/system_error.h"

namespace hexquill {

void report_unreadable_list(diag_sink &sink, const char *path, int errnum)
{
  error(sink, "%s: Failed to read file names: %s\n", message_text(path).c_str(), system_error_text(errnum).c_str());
}

namespace {

// How much of a name too long to open is shown: enough to find it by.
constexpr size_t shown_prefix = 64;

// One short message however long the name: its start, cut at a character.
void report_too_long(diag_sink &sink, std::string_view name)
{
  size_t cut = name.size() < shown_prefix ? name.size() : shown_prefix;
  // A UTF-8 character is not split: step back over continuation bytes.
  for (int back = 0; back < 3 && cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80;
       ++back)
    --cut;
  error(sink, "'%s...': %s\n", message_text(name.substr(0, cut)).c_str(), system_error_text(ENAMETOOLONG).c_str());
}

}  // namespace

status edit_listed_name(const edit_context &context, const char *name, bool too_long, const char *path)
{
  if (too_long) {
    report_too_long(context.sink, name);
    return status::failed;
  }
  if (*name == '\0') {
    error(context.sink, "%s: empty file name in list\n", message_text(path).c_str());
    return status::failed;
  }
  return edit_one_file(context, name);
}

status edit_listed_files(const edit_context &context, run_report &report, name_list &list, const char *path)
{
  status result = status::ok;
  // A stop signal ends the run between names, and while the list is awaited.
  while (!context.stop_asked()) {
    expected<const char *, int> name = list.next(context.stop);
    if (!name) {
      report.file_started(path);
      report_unreadable_list(context.sink, path, name.error());
      report.file_done(status::failed);
      return status::failed;
    }
    if (*name == nullptr)
      return result;
    report.file_started(*name);
    status file_status = edit_listed_name(context, *name, list.too_long(), path);
    report.file_done(file_status);
    if (file_status != status::ok)
      result = status::failed;
  }
  return result;
}

}  // namespace hexquill
