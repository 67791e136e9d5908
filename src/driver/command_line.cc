#include "driver/command_line.h"

#include "cmdline/option_scanner.h"
#include "driver/options.h"

namespace hexquill {

namespace {

// Files but no change: --report lists what each object carries; a check
// or a SARIF log would have nothing to judge, and say so before any file
// is opened.
void without_change(parsed_command &result, diag_sink &sink)
{
  edit_request &request = result.request;
  if (request.writes == write_policy::check_only) {
    error(sink, "--check: no change asked, so nothing to check; --report lists the marks each object carries\n");
    result.what = command::invalid_value;
  } else if (request.reporting == report_policy::quiet) {
    result.what = command::usage_error;
  } else if (request.format == report_format::sarif) {
    error(sink, "--report=sarif: no change asked, so nothing to judge; --report or --report=json lists the marks "
                "each object carries\n");
    result.what = command::invalid_value;
  } else {
    request.writes = write_policy::inventory;
  }
}

// The value of an option that sets the command line (the list, the
// workers) or the request; failed after a message.
status take_value(parsed_command &result, const option_row &row, const char *value, diag_sink &sink)
{
  if (row.kind == option_kind::files0_from) {
    result.names_from = value;
    return status::ok;
  }
  if (row.kind == option_kind::jobs) {
    std::optional<unsigned> jobs = parse_jobs(sink, value);
    if (!jobs)
      return status::failed;
    result.jobs = *jobs;
    return status::ok;
  }
  return apply_option_value(sink, row, value, result.request);
}

// --require reports every object short of a requirement. Without a
// change it is a gate of its own, which writes nothing: with --report (as
// text or JSON) the inventory besides, else a check.
void with_requirements(edit_request &request)
{
  bool listed = request.reporting == report_policy::report && request.writes != write_policy::check_only &&
                request.format != report_format::sarif;
  if (!change_requested(request))
    request.writes = listed ? write_policy::inventory : write_policy::check_only;
  request.reporting = report_policy::report;
}

}  // namespace

parsed_command parse_command_line(int argc, char **argv, argument_order order, diag_sink &sink)
{
  parsed_command result{command::edit, {}, 0};
  option_scanner scanner;
  scanner.order = order;
  int c;
  while ((c = getopt_long(scanner, sink, argc, argv, short_options, long_options.data(), nullptr)) != -1) {
    const option_row *row = nullptr;
    for (size_t i = 0; i < option_count; ++i)
      if (option_code(i) == c)
        row = &option_table[i];
    if (row == nullptr) {
      result.what = command::usage_error;
      return result;
    }
    if (row->kind == option_kind::help || row->kind == option_kind::version) {
      result.what = row->kind == option_kind::help ? command::help : command::version;
      return result;
    }
    if (take_value(result, *row, scanner.optarg, sink) != status::ok) {
      result.what = command::invalid_value;
      return result;
    }
  }
  // Two ways to change the x86 feature property in one command would
  // disagree on where it may be changed.
  if ((result.request.enable_features | result.request.disable_features) != 0 &&
      mark_change_requested(result.request)) {
    error(sink, "--mark and --unmark cannot be combined with --enable-x86-feature or --disable-x86-feature\n");
    result.what = command::invalid_value;
    return result;
  }
  result.first_file = scanner.optind;
  if (scanner.optind == argc && result.names_from == nullptr)
    result.what = command::usage_error;
  else if (requirements_asked(result.request.required))
    with_requirements(result.request);
  else if (!change_requested(result.request))
    without_change(result, sink);
  // Once, for every object the run edits.
  digest_request(result.request);
  return result;
}

}  // namespace hexquill
