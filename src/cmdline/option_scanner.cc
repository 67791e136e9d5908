// Option scanner. Non-options that stand before options are collected in a
// pending block and rotated behind the options as soon as the next element
// is fetched, so the vector is reordered in place without any allocation.
#include "cmdline/option_scanner.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace hexquill {

namespace {

bool is_non_option(const char *element)
{
  return element[0] != '-' || element[1] == '\0';
}

bool is_terminator(const char *element)
{
  return element[0] == '-' && element[1] == '-' && element[2] == '\0';
}

// Rotates [bottom, middle) and [middle, top) in place, keeping the order
// inside each block.
void exchange(char **argv, int bottom, int middle, int top)
{
  while (top > middle && middle > bottom) {
    if (top - middle > middle - bottom) {
      int len = middle - bottom;
      std::swap_ranges(argv + bottom, argv + middle, argv + top - len);
      top -= len;
    } else {
      int len = top - middle;
      std::swap_ranges(argv + bottom, argv + bottom + len, argv + middle);
      bottom += len;
    }
  }
}

// Moves the pending non-options behind the options scanned since; an empty
// pending block starts anew at optind.
void settle_skipped(option_scanner &s, char **argv)
{
  if (s.skipped_begin != s.skipped_end && s.skipped_end != s.optind) {
    exchange(argv, s.skipped_begin, s.skipped_end, s.optind);
    s.skipped_begin += s.optind - s.skipped_end;
  } else if (s.skipped_end != s.optind) {
    s.skipped_begin = s.optind;
  }
}

void initialize(option_scanner &s)
{
  if (s.optind == 0)
    s.optind = 1;
  s.skipped_begin = s.optind;
  s.skipped_end = s.optind;
  s.cursor = nullptr;
  s.require_order = s.order == argument_order::posix;
  s.initialized = true;
}

struct long_match {
  const long_option *option = nullptr;
  int index = -1;
  bool ambiguous = false;
};

// An exact name wins; otherwise the one option the prefix abbreviates, or
// an ambiguity when it abbreviates several.
long_match find_long(const long_option *longopts, const char *name_part, size_t name_len)
{
  long_match match;
  for (int i = 0; longopts[i].name != nullptr; i++) {
    const char *name = longopts[i].name;
    if (strncmp(name, name_part, name_len) != 0)
      continue;
    if (strlen(name) == name_len)
      return {&longopts[i], i, false};
    if (match.option == nullptr) {
      match.option = &longopts[i];
      match.index = i;
    } else {
      match.ambiguous = true;
    }
  }
  return match;
}

// Takes the option's argument from after '=' or from the next element;
// false after the message that it is missing or not allowed.
bool take_long_argument(option_scanner &s, diag_sink &sink, int argc, char **argv, const char *element,
                        const long_option &found, const char *equals)
{
  if (equals != nullptr) {
    if (found.arg_kind == 0) {
      if (s.opterr)
        print_plain(sink, "%s: option `--%s' doesn't allow an argument\n", argv[0], found.name);
      s.optopt = found.value;
      return false;
    }
    s.optarg = const_cast<char *>(equals + 1);
    return true;
  }
  if (found.arg_kind != 1)
    return true;
  if (s.optind < argc) {
    s.optarg = argv[s.optind];
    s.optind++;
    return true;
  }
  if (s.opterr)
    print_plain(sink, "%s: option `%s' requires an argument\n", argv[0], message_text(element).c_str());
  s.optopt = found.value;
  return false;
}

// An option letter as the messages show it: a control byte escaped.
std::string escaped_letter(unsigned char letter)
{
  const char text = static_cast<char>(letter);
  return message_text(std::string_view(&text, 1));
}

int scan_long(option_scanner &s, diag_sink &sink, int argc, char **argv, const long_option *longopts,
              int *longindex)
{
  char *element = argv[s.optind];
  const char *name_part = s.cursor;
  const char *equals = strchr(name_part, '=');
  size_t name_len = equals ? static_cast<size_t>(equals - name_part) : strlen(name_part);

  long_match match = find_long(longopts, name_part, name_len);
  s.optind++;
  s.cursor = nullptr;
  // An element naming no option, or several, is passed over whole.
  if (match.ambiguous || match.option == nullptr) {
    if (s.opterr && match.ambiguous)
      print_plain(sink, "%s: option `%s' is ambiguous\n", argv[0], message_text(element).c_str());
    else if (s.opterr)
      print_plain(sink, "%s: unrecognized option `--%s'\n", argv[0], message_text(name_part).c_str());
    s.optopt = 0;
    return '?';
  }

  const long_option &found = *match.option;
  if (!take_long_argument(s, sink, argc, argv, element, found, equals))
    return '?';

  if (longindex != nullptr)
    *longindex = match.index;
  if (found.flag != nullptr) {
    *found.flag = found.value;
    return 0;
  }
  return found.value;
}

int scan_short(option_scanner &s, diag_sink &sink, int argc, char **argv, const char *optstring)
{
  unsigned char letter = static_cast<unsigned char>(*s.cursor);
  s.cursor++;
  if (*s.cursor == '\0')
    s.optind++;

  const char *entry = letter == ':' ? nullptr : strchr(optstring, letter);
  if (entry == nullptr) {
    if (s.opterr)
      print_plain(sink, "%s: %s option -- %s\n", argv[0], s.require_order ? "illegal" : "invalid",
                  escaped_letter(letter).c_str());
    s.optopt = letter;
    return '?';
  }
  if (entry[1] != ':')
    return letter;

  // The rest of the element is the argument; a required one may be the
  // next element, an optional one (a second ':') may not.
  if (*s.cursor != '\0') {
    s.optarg = s.cursor;
    s.optind++;
  } else if (entry[2] != ':') {
    if (s.optind == argc) {
      if (s.opterr)
        print_plain(sink, "%s: option requires an argument -- %s\n", argv[0], escaped_letter(letter).c_str());
      s.optopt = letter;
      s.cursor = nullptr;
      return '?';
    }
    s.optarg = argv[s.optind];
    s.optind++;
  }
  s.cursor = nullptr;
  return letter;
}

// Passes over "--": what follows it are non-options, and the pending ones
// join them.
void pass_terminator(option_scanner &s, int argc, char **argv)
{
  s.optind++;
  settle_skipped(s, argv);
  s.skipped_end = argc;
  s.optind = argc;
}

// Finds the next element that holds options and points the cursor into it;
// false at the end of the options, with optind on the first non-option.
bool fetch_element(option_scanner &s, int argc, char **argv, bool with_long)
{
  // The caller may have moved optind back since the last call.
  s.skipped_end = std::min(s.skipped_end, s.optind);
  s.skipped_begin = std::min(s.skipped_begin, s.optind);

  if (!s.require_order) {
    settle_skipped(s, argv);
    while (s.optind < argc && is_non_option(argv[s.optind]))
      s.optind++;
    s.skipped_end = s.optind;
  }

  if (s.optind < argc && is_terminator(argv[s.optind]))
    pass_terminator(s, argc, argv);

  // Beyond argc only if the caller set it so; treat it as the end.
  if (s.optind >= argc) {
    if (s.skipped_begin != s.skipped_end)
      s.optind = s.skipped_begin;
    return false;
  }
  if (is_non_option(argv[s.optind]))
    return false;

  char *element = argv[s.optind];
  s.cursor = with_long && element[1] == '-' ? element + 2 : element + 1;
  return true;
}

}  // namespace

int getopt_long(option_scanner &s, diag_sink &sink, int argc, char **argv, const char *optstring,
                const long_option *longopts, int *longindex)
{
  s.optarg = nullptr;
  if (s.optind == 0 || !s.initialized)
    initialize(s);

  if ((s.cursor == nullptr || *s.cursor == '\0') && !fetch_element(s, argc, argv, longopts != nullptr))
    return -1;

  if (longopts != nullptr && argv[s.optind][0] == '-' && argv[s.optind][1] == '-')
    return scan_long(s, sink, argc, argv, longopts, longindex);
  return scan_short(s, sink, argc, argv, optstring);
}

}  // namespace hexquill
