// The command line, read once into what the run does.
#pragma once

#include "cmdline/option_scanner.h"
#include "support/diag.h"
#include "edit/edit_request.h"

namespace hexquill {

enum class command {
  edit,           // edit the files from first_file on
  help,           // --help
  version,        // --version
  usage_error,    // the usage text on standard error, status 1
  invalid_value,  // a message was printed; status 1
};

struct parsed_command {
  command what;
  edit_request request;
  int first_file;
  const char *names_from = nullptr;  // --files0-from's list, if given
  unsigned jobs = 1;                 // --jobs: workers, 0 for one per CPU
};

// Scans the options in order; the first --help, --version, unknown option
// or bad value decides. An edit needs a file (or a list of them) and a
// change to make, else it is a usage error; --report with files and no
// change is the inventory, and --check or --report=sarif without a change
// are refused with a message. argv may be reordered (options before files) unless
// order is POSIX order.
parsed_command parse_command_line(int argc, char **argv, argument_order order, diag_sink &sink);

}  // namespace hexquill
