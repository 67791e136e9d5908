/*
 * Prints the usage text and the version banner, and ends standard output so that a lost write
 * turns into a failing exit status. print_usage builds the option list from option_table, one
 * print_option call for each row, so the help follows the table. Single print results are not
 * checked on the way: finish_stdout finds a failure at the end, from the stream's error flag, the
 * flush or the close.
 */
#include "driver/usage.h"

#include <cerrno>
#include <cstring>

#include "driver/options.h"
#include "hexquill_version.h"
#include "report/report.h"
#include "support/diag.h"
#include "support/system_error.h"

namespace hexquill {

namespace {

const char bug_report_address[] = "<https://hexquill.invalid/bugs>";
const char version_text[] = "(OVU Plinthkit) " HEXQUILL_VERSION;
// Option help starts in this column, or on the next line when the option
// and its argument leave no room.
constexpr int help_column = 30;

// Each branch adds up what fprintf returns, and that width places the help: an option 12 wide gets
// 18 spaces to reach column 30, while one 30 or wider moves its help to the next line.
void print_option(FILE *stream, const option_row &row)
{
  int width;
  // A row with both a letter and a value needs a usage_argument, as it goes straight to %s.
  if (row.letter != 0 && takes_value(row.kind)) {
    width = fprintf(stream, "  -%c --%s %s", row.letter, row.name, row.usage_argument);
  } else if (row.letter != 0) {
    width = fprintf(stream, "  -%c --%s", row.letter, row.name);
  } else if (takes_optional_value(row.kind)) {
    width = fprintf(stream, "  --%s%s", row.name, row.usage_argument);
  } else if (!takes_value(row.kind)) {
    width = fprintf(stream, "  --%s", row.name);
  } else if (row.usage_argument != nullptr) {
    // A value option without a letter or a usage_argument falls through to the last branch, which
    // lists the first osabi_shown_count keywords as [a|b|c].
    width = fprintf(stream, "  --%s %s", row.name, row.usage_argument);
  } else {
    width = fprintf(stream, "  --%s [", row.name);
    for (size_t i = 0; i < osabi_shown_count; ++i)
      width += fprintf(stream, "%s%s", i == 0 ? "" : "|", osabi_table[i].keyword);
    width += fprintf(stream, "]");
  }
  if (width < help_column)
    fprintf(stream, "%*s%s\n", help_column - width, "", row.usage_help);
  else
    fprintf(stream, "\n%*s%s\n", help_column, "", row.usage_help);
  if (row.usage_note != nullptr)
    fprintf(stream, "%*s%s\n", help_column, "", row.usage_note);
}

}  // namespace

// Must come after the last output, since stdout is closed on return.
int finish_stdout(int status)
{
  bool failed = ferror(stdout) != 0;
  if (fflush(stdout) != 0)
    failed = true;
  // Kept before fclose, which may set errno itself; a close error replaces it only when nothing
  // failed earlier.
  int saved = errno;
  if (fclose(stdout) != 0 && !failed) {
    failed = true;
    saved = errno;
  }
  if (failed)
    return report_stdout_failure(saved != 0 ? saved : EIO);
  return status;
}

int print_usage(FILE *stream, int status)
{
  fprintf(stream, "Usage: %s <option(s)> elffile(s)\n", tool_name);
  fprintf(stream, " Edit ELF header fields, program properties, the executable-stack mark\n"
               " and archive member headers\n");
  fprintf(stream, " The options are:\n");
  for (const option_row &row : option_table) {
    print_option(stream, row);
    if (row.action == feature_action::unmark)
      fprintf(stream, "%*s%s\n", help_column, "", stack_note);
  }
  // "  @file" is 7 characters wide, so 23 spaces bring the text to column 30.
  fprintf(stream, "  @file%*s%s\n", help_column - 7, "", "Read options and file names from file");
  fprintf(stream, " Exit status: 0 success; 1 failure; 2 with --check, something would change\n");
  if (status == 0)
    fprintf(stream, "Report bugs to %s\n", bug_report_address);
  // Another stream, such as stderr, stays open and the status passes through.
  return stream == stdout ? finish_stdout(status) : status;
}

int print_version(const char *name)
{
  printf("OVU %s %s\n", name, version_text);
  printf("Copyright (C) 2026 The hexquill developers\n");
  printf("This program is free software; you may redistribute it under the terms of\n"
         "the GNU General Public License version 3 or (at your option) any later version.\n"
         "This program has absolutely no warranty.\n");
  return finish_stdout(0);
}

}  // namespace hexquill
