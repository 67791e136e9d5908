// The process: locale, signal handlers that only set the stop flag, the
// command line, the run over every file, the report and the exit status.
// Everything process-wide lives here; the rest of the tool is handed what
// it needs.
#include <algorithm>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "cmdline/name_list.h"
#include "cmdline/response_files.h"
#include "driver/command_line.h"
#include "edit/edit_file.h"
#include "driver/listed_files.h"
#include "driver/options.h"
#include "driver/parallel_run.h"
#include "driver/run_files.h"
#include "report/json_report.h"
#include "report/report.h"
#include "report/sarif_report.h"
#include "driver/usage.h"
#include "support/diag.h"
#include "edit/edit_context.h"
#include "support/file_opener.h"
#include "support/stop_flag.h"

#include <unistd.h>

using namespace hexquill;

namespace {

// The one process-wide state: which stop signal arrived. Only main reads it
// at the top; the edit sees it through its context.
volatile sig_atomic_t stop_signal = 0;

void note_stop(int signal_number)
{
  request_stop(&stop_signal, signal_number);
}

// A stop signal lets the object being written finish. One ignored when the
// run began (a background job's SIGINT) stays ignored. A call that waits
// for another process (a report write into a full pipe, a read of a list)
// is not restarted after the signal, so that the run can end; the reads and
// writes of the files being edited are repeated until done.
void catch_stop_signals()
{
  struct sigaction action = {};
  action.sa_handler = note_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old = {};
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
}

// Ends the process by the stop signal that arrived, so that its parent
// sees it; the status only when the default action somehow returns.
int end_by_stop_signal(int exit_status)
{
  int signal_number = stop_signal;
  if (signal_number == 0)
    return exit_status;
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  return exit_status != 0 ? exit_status : 1;
}

// Absolute, or empty when it cannot be read.
std::string current_directory()
{
  std::string dir(PATH_MAX, '\0');
  if (getcwd(dir.data(), dir.size()) == nullptr || dir[0] != '/')
    return {};
  dir.resize(dir.find('\0'));
  return dir;
}

}  // namespace

int main(int argc, char **argv)
{
  // A write to a pipe without a reader, or past the file-size limit, fails
  // with its own error instead of ending the run: a lost message loses only
  // itself, and a header beyond the limit is reported like any failed write.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");
  report_output output(&stop_signal);
  console_messages sink(output);
  argument_vector arguments(argc, argv);
  if (expand_response_files(arguments, sink) != status::ok)
    return 1;

  // Present at all, even empty, counts.
  const argument_order order =
      getenv("POSIXLY_CORRECT") != nullptr ? argument_order::posix : argument_order::permute;
  const parsed_command parsed = parse_command_line(arguments.argc(), arguments.argv(), order, sink);
  switch (parsed.what) {
  case command::help:
    return print_usage(stdout, 0);
  case command::version:
    return print_version(tool_name);
  case command::usage_error:
    return print_usage(stderr, 1);
  case command::invalid_value:
    return 1;
  case command::edit:
    break;
  }

  // A list that cannot be opened ends the run before any file is edited.
  name_list names;
  if (parsed.names_from != nullptr) {
    expected<name_list, int> opened = name_list::open(parsed.names_from);
    if (!opened) {
      report_unreadable_list(sink, parsed.names_from, opened.error());
      return 1;
    }
    names = std::move(opened).value();
  }

  const edit_request &request = parsed.request;
  // JSON and SARIF give every name as it stands, one too long to open too.
  if (request.format != report_format::text)
    names.keep_whole_names();
  // A report of many objects, JSON and SARIF above all, goes out in writes
  // larger than stdio's page. A terminal keeps its lines as they come.
  if (request.reporting != report_policy::quiet && isatty(STDOUT_FILENO) == 0)
    output.use_buffer(size_t{64} << 10);
  text_report text(request, output);
  json_report json(request, output);
  // The SARIF log gives the paths under the current directory relative to
  // it, and names it.
  sarif_report sarif(request, output, request.format == report_format::sarif ? current_directory() : "");
  report_writer &writer = request.format == report_format::json    ? static_cast<report_writer &>(json)
                          : request.format == report_format::sarif ? static_cast<report_writer &>(sarif)
                                                                   : static_cast<report_writer &>(text);
  run_report report(sink, writer);
  const system_opener opener;
  catch_stop_signals();
  const edit_context context{request, report, opener, &stop_signal, &report};
  const run_files files{arguments.argv() + parsed.first_file, arguments.argv() + arguments.argc(),
                        parsed.names_from != nullptr ? &names : nullptr, parsed.names_from};
  const unsigned workers = parsed.jobs != 0 ? parsed.jobs : std::min(available_cpus(), max_jobs);
  int exit_status = edit_files(context, report, files, workers) == status::ok ? 0 : 1;
  if (request.reporting == report_policy::quiet)
    return end_by_stop_signal(exit_status);
  if (exit_status == 0)
    exit_status = run_status(report.tally(), request.writes);
  report.run_done(exit_status, stop_signal);
  return end_by_stop_signal(output.finish(exit_status));
}
