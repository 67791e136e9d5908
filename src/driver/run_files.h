// The run over the files of the command line, then those of the list, by
// one worker or by several with the output of one.
#pragma once

#include "cmdline/name_list.h"
#include "edit/edit_context.h"
#include "report/run_report.h"
#include "support/result.h"

namespace hexquill {

struct run_files {
  char *const *first;  // the file arguments, in order
  char *const *last;
  name_list *list = nullptr;      // --files0-from's names, after the arguments
  const char *list_path = nullptr;
};

// Edits every file, each one's outcomes and messages reaching report in
// the order of the files, and stops between files (between objects in
// each) when a stop is asked. workers above 1 run them on that many
// threads. failed when a file failed.
status edit_files(const edit_context &context, run_report &report, const run_files &files, unsigned workers);

}  // namespace hexquill
