// The option scanner and the driver's handling of each option, on an
// arbitrary argument vector (the input split at NUL bytes; the first
// control byte sets opterr and POSIXLY_CORRECT). The loop stops where main
// would stop: at -1, at 'h', 'v' or '?', and at a bad option value.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cmdline/option_scanner.h"
#include "driver/options.h"
#include "fuzz_support.h"
#include "support/option_state.h"

using namespace hexquill;

namespace {

bool is_option_value(int c)
{
  return c >= option_input_mach && c <= option_disable_x86_feature;
}

// True when sub is a subsequence of whole.
bool in_order(const std::vector<char *> &sub, const std::vector<char *> &whole)
{
  size_t j = 0;
  for (char *p : whole)
    if (j < sub.size() && sub[j] == p)
      ++j;
  return j == sub.size();
}

}  // namespace

int hqfuzz_options(const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  uint8_t mode = data[0];
  std::vector<std::string> texts{"hexquill"};
  std::string current;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      texts.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty() || size > 1)
    texts.push_back(current);

  std::vector<char *> argv;
  for (std::string &t : texts)
    argv.push_back(t.data());
  const std::vector<char *> original = argv;
  argv.push_back(nullptr);
  int argc = static_cast<int>(original.size());

  bool posix = (mode & 2) != 0;
  if (posix)
    setenv("POSIXLY_CORRECT", "", 1);
  else
    unsetenv("POSIXLY_CORRECT");
  opterr = mode & 1;
  optind = 0;
  reset_option_state();

  size_t budget = 2;
  for (const std::string &t : texts)
    budget += t.size() + 1;

  std::set<const char *> separate_arguments;
  int c = 0;
  size_t calls = 0;
  for (;;) {
    c = getopt_long(argc, argv.data(), "hv", long_options, nullptr);
    HQ_CHECK(++calls <= budget);
    HQ_CHECK(optind >= 1 && optind <= argc);
    if (c == -1 || c == 'h' || c == 'v' || c == '?')
      break;
    HQ_CHECK(is_option_value(c));
    HQ_CHECK(optarg != nullptr);
    // An argument is either the tail of its option's element or a whole
    // element of its own.
    bool whole_element = std::find(original.begin(), original.end(), optarg) != original.end();
    if (whole_element)
      separate_arguments.insert(optarg);
    bool had_change = change_requested();
    hqfuzz::reset_errors();
    int failed = apply_option_value(c, optarg);
    HQ_CHECK(failed == 0 || failed == 1);
    HQ_CHECK(failed == 1 ? hqfuzz::error_count == 1 : hqfuzz::error_count == 0);
    if (failed)
      break;
    bool output_option = c == option_output_mach || c == option_output_type || c == option_output_osabi ||
                         c == option_output_abiversion || c == option_enable_x86_feature ||
                         c == option_disable_x86_feature;
    HQ_CHECK(change_requested() == (had_change || output_option));
    HQ_CHECK(input_abiversion >= -1 && input_abiversion <= 255);
    HQ_CHECK(output_abiversion >= -1 && output_abiversion <= 255);
    HQ_CHECK(input_class == -1 || input_class == class_for_machine(input_machine));
    HQ_CHECK(output_class == class_for_machine(output_machine) || (output_machine == -1 && output_class == 3));
  }

  // The vector holds the same elements, reordered at most.
  HQ_CHECK(argv[argc] == nullptr && argv[0] == original[0]);
  std::vector<char *> now(argv.begin(), argv.begin() + argc);
  std::vector<char *> sorted_now = now, sorted_original = original;
  std::sort(sorted_now.begin(), sorted_now.end());
  std::sort(sorted_original.begin(), sorted_original.end());
  HQ_CHECK(sorted_now == sorted_original);

  if (c == -1) {
    // Before optind stand options and their separate arguments only.
    for (int i = 1; i < optind; ++i)
      HQ_CHECK(argv[i][0] == '-' || separate_arguments.count(argv[i]) != 0);
    if (posix) {
      HQ_CHECK(now == original);
    } else {
      // Options and the rest each keep their given order.
      std::vector<char *> front(now.begin() + 1, now.begin() + optind);
      std::vector<char *> back(now.begin() + optind, now.end());
      HQ_CHECK(in_order(front, original));
      HQ_CHECK(in_order(back, original));
      // Unless "--" ended the scan, nothing left looks like an option.
      bool terminated = optind > 1 && strcmp(argv[optind - 1], "--") == 0 &&
                        separate_arguments.count(argv[optind - 1]) == 0;
      if (!terminated)
        for (int i = optind; i < argc; ++i)
          HQ_CHECK(argv[i][0] != '-' || argv[i][1] == '\0');
    }
  }

  unsetenv("POSIXLY_CORRECT");
  opterr = 1;
  optind = 1;
  reset_option_state();
  return 0;
}

HQ_FUZZ_ENTRY(options)
