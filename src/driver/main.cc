#include <clocale>
#include <cstdio>

#include "cmdline/option_scanner.h"
#include "cmdline/response_files.h"
#include "driver/edit_file.h"
#include "driver/options.h"
#include "driver/usage.h"
#include "support/diag.h"

using namespace hexquill;

int main(int argc, char **argv)
{
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");
  expand_response_files(&argc, &argv);

  int c;
  while ((c = getopt_long(argc, argv, "hv", long_options, nullptr)) != -1) {
    switch (c) {
    case 'h':
      print_usage(stdout, 0);
    case 'v':
      print_version(tool_name);
    case option_input_mach:
    case option_output_mach:
    case option_input_type:
    case option_output_type:
    case option_input_osabi:
    case option_output_osabi:
    case option_input_abiversion:
    case option_output_abiversion:
    case option_enable_x86_feature:
    case option_disable_x86_feature:
      if (apply_option_value(c, optarg) != 0)
        return 1;
      break;
    default:
      print_usage(stderr, 1);
    }
  }

  if (optind == argc || !change_requested())
    print_usage(stderr, 1);

  int status = 0;
  for (int i = optind; i < argc; ++i)
    status |= edit_one_file(argv[i]);
  return status;
}
