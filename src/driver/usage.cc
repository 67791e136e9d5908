#include "driver/usage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/options.h"
#include "support/concat.h"
#include "support/diag.h"

namespace hexquill {

namespace {

const char bug_report_address[] = "<https://hexquill.invalid/bugs>";
const char version_text[] = "(OVU Plinthkit) 2.40";

// Text that cannot reach its reader is a failure, not a success.
[[noreturn]] void finish_stdout_and_exit(int status)
{
  bool failed = ferror(stdout) != 0;
  if (fflush(stdout) != 0)
    failed = true;
  int saved = errno;
  if (fclose(stdout) != 0 && !failed) {
    failed = true;
    saved = errno;
  }
  if (failed) {
    fprintf(stderr, "%s: Error: Failed to write standard output: %s\n", tool_name,
            strerror(saved != 0 ? saved : EIO));
    exit(1);
  }
  exit(status);
}

}  // namespace

void print_usage(FILE *stream, int status)
{
  char *osabi_list = concat_strings(osabi_table[0].keyword, nullptr);
  for (int i = 1; i < osabi_table_size; ++i)
    osabi_list = reconcat_strings(osabi_list, "|", osabi_table[i].keyword, nullptr);

  fprintf(stream, "Usage: %s <option(s)> elffile(s)\n", tool_name);
  fprintf(stream, " Update the ELF header of ELF files\n");
  fprintf(stream, " The options are:\n");
  fprintf(stream,
          "  --input-mach [none|i386|iamcu|l1om|k1om|x86_64]\n"
          "                              Set input machine type\n"
          "  --output-mach [none|i386|iamcu|l1om|k1om|x86_64]\n"
          "                              Set output machine type\n"
          "  --input-type [none|rel|exec|dyn]\n"
          "                              Set input file type\n"
          "  --output-type [none|rel|exec|dyn]\n"
          "                              Set output file type\n"
          "  --input-osabi [%s]\n"
          "                              Set input OSABI\n"
          "  --output-osabi [%s]\n"
          "                              Set output OSABI\n"
          "  --input-abiversion [0-255]  Set input ABIVERSION\n"
          "  --output-abiversion [0-255] Set output ABIVERSION\n"
          "  --enable-x86-feature [ibt|shstk|lam_u48|lam_u57]\n"
          "                              Enable x86 feature\n"
          "  --disable-x86-feature [ibt|shstk|lam_u48|lam_u57]\n"
          "                              Disable x86 feature\n"
          "  -h --help                   Display this information\n"
          "  -v --version                Display the version number of %s\n",
          osabi_list, osabi_list, tool_name);
  if (status == 0)
    fprintf(stream, "Report bugs to %s\n", bug_report_address);
  free(osabi_list);
  if (stream == stdout)
    finish_stdout_and_exit(status);
  exit(status);
}

void print_version(const char *name)
{
  printf("OVU %s %s\n", name, version_text);
  printf("Copyright (C) 2026 The hexquill developers\n");
  printf("This program is free software; you may redistribute it under the terms of\n"
         "the GNU General Public License version 3 or (at your option) any later version.\n"
         "This program has absolutely no warranty.\n");
  finish_stdout_and_exit(0);
}

}  // namespace hexquill
