// Editing the files named by a --files0-from list, one after another as
// the list is read.
#pragma once

#include "cmdline/name_list.h"
#include "report/run_report.h"
#include "edit/edit_context.h"
#include "support/result.h"

namespace hexquill {

// "<path>: Failed to read file names: <reason>", for a list that cannot be
// opened or read.
void report_unreadable_list(diag_sink &sink, const char *path, int errnum);

// One name of the list at path, as a file argument: a name too long to
// open or an empty one is a message and a failure. The caller tells the
// run where the name begins and ends.
status edit_listed_name(const edit_context &context, const char *name, bool too_long, const char *path);

// Edits each name of list as a file argument; path is the list as given,
// for messages. An empty name, and a list that cannot be read further, are
// each one message and one failure. failed when anything failed.
status edit_listed_files(const edit_context &context, run_report &report, name_list &list, const char *path);

}  // namespace hexquill
