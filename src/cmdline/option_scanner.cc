// Option scanner. Non-options that stand before options are collected in a
// pending block and rotated behind the options as soon as the next element
// is fetched, so the vector is reordered in place without any allocation.
#include "cmdline/option_scanner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hexquill {

int optind = 1;
int opterr = 1;
int optopt = '?';
char *optarg = nullptr;

namespace {

enum class order { permute, require_order };

bool scan_initialized = false;
// Next letter of the cluster in progress; null or at the terminating zero
// when the next call has to fetch a new element.
char *scan_cursor = nullptr;
// [skipped_begin, skipped_end) are non-options passed over and not yet
// moved behind the options that follow them.
int skipped_begin = 1;
int skipped_end = 1;
order scan_order = order::permute;
bool posix_env_set = false;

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
      for (int i = 0; i < len; i++) {
        char *held = argv[bottom + i];
        argv[bottom + i] = argv[top - len + i];
        argv[top - len + i] = held;
      }
      top -= len;
    } else {
      int len = top - middle;
      for (int i = 0; i < len; i++) {
        char *held = argv[bottom + i];
        argv[bottom + i] = argv[middle + i];
        argv[middle + i] = held;
      }
      bottom += len;
    }
  }
}

// Moves the pending non-options behind the options scanned since; an empty
// pending block starts anew at optind.
void settle_skipped(char **argv)
{
  if (skipped_begin != skipped_end && skipped_end != optind) {
    exchange(argv, skipped_begin, skipped_end, optind);
    skipped_begin += optind - skipped_end;
  } else if (skipped_end != optind) {
    skipped_begin = optind;
  }
}

void initialize()
{
  if (optind == 0)
    optind = 1;
  skipped_begin = optind;
  skipped_end = optind;
  scan_cursor = nullptr;
  // Present at all, even empty, counts.
  posix_env_set = getenv("POSIXLY_CORRECT") != nullptr;
  scan_order = posix_env_set ? order::require_order : order::permute;
  scan_initialized = true;
}

int scan_long(int argc, char **argv, const long_option *longopts, int *longindex)
{
  char *element = argv[optind];
  const char *name_part = scan_cursor;
  const char *equals = strchr(name_part, '=');
  size_t name_len = equals ? static_cast<size_t>(equals - name_part) : strlen(name_part);

  const long_option *found = nullptr;
  int found_index = -1;
  bool exact = false;
  bool ambiguous = false;
  for (int i = 0; longopts[i].name != nullptr; i++) {
    const char *name = longopts[i].name;
    if (strncmp(name, name_part, name_len) != 0)
      continue;
    if (strlen(name) == name_len) {
      found = &longopts[i];
      found_index = i;
      exact = true;
      break;
    }
    if (found == nullptr) {
      found = &longopts[i];
      found_index = i;
    } else {
      ambiguous = true;
    }
  }

  if (!exact && ambiguous) {
    if (opterr)
      fprintf(stderr, "%s: option `%s' is ambiguous\n", argv[0], element);
    scan_cursor = nullptr;
    optind++;
    optopt = 0;
    return '?';
  }
  if (found == nullptr) {
    if (opterr)
      fprintf(stderr, "%s: unrecognized option `--%s'\n", argv[0], name_part);
    scan_cursor = nullptr;
    optind++;
    optopt = 0;
    return '?';
  }

  optind++;
  scan_cursor = nullptr;
  if (equals != nullptr) {
    if (found->arg_kind == 0) {
      if (opterr)
        fprintf(stderr, "%s: option `--%s' doesn't allow an argument\n", argv[0], found->name);
      optopt = found->value;
      return '?';
    }
    optarg = const_cast<char *>(equals + 1);
  } else if (found->arg_kind == 1) {
    if (optind < argc) {
      optarg = argv[optind];
      optind++;
    } else {
      if (opterr)
        fprintf(stderr, "%s: option `%s' requires an argument\n", argv[0], element);
      optopt = found->value;
      return '?';
    }
  }

  if (longindex != nullptr)
    *longindex = found_index;
  if (found->flag != nullptr) {
    *found->flag = found->value;
    return 0;
  }
  return found->value;
}

int scan_short(int argc, char **argv, const char *optstring)
{
  unsigned char letter = static_cast<unsigned char>(*scan_cursor);
  scan_cursor++;
  if (*scan_cursor == '\0')
    optind++;

  const char *entry = letter == ':' ? nullptr : strchr(optstring, letter);
  if (entry == nullptr) {
    if (opterr) {
      if (posix_env_set)
        fprintf(stderr, "%s: illegal option -- %c\n", argv[0], letter);
      else
        fprintf(stderr, "%s: invalid option -- %c\n", argv[0], letter);
    }
    optopt = letter;
    return '?';
  }
  if (entry[1] != ':')
    return letter;

  if (entry[2] == ':') {
    if (*scan_cursor != '\0') {
      optarg = scan_cursor;
      optind++;
    }
    scan_cursor = nullptr;
    return letter;
  }

  if (*scan_cursor != '\0') {
    optarg = scan_cursor;
    optind++;
  } else if (optind == argc) {
    if (opterr)
      fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], letter);
    optopt = letter;
    scan_cursor = nullptr;
    return '?';
  } else {
    optarg = argv[optind];
    optind++;
  }
  scan_cursor = nullptr;
  return letter;
}

}  // namespace

int getopt_long(int argc, char **argv, const char *optstring, const long_option *longopts,
                int *longindex)
{
  optarg = nullptr;
  if (optind == 0 || !scan_initialized)
    initialize();

  if (scan_cursor == nullptr || *scan_cursor == '\0') {
    // The caller may have moved optind back since the last call.
    if (skipped_end > optind)
      skipped_end = optind;
    if (skipped_begin > optind)
      skipped_begin = optind;

    if (scan_order == order::permute) {
      settle_skipped(argv);
      while (optind < argc && is_non_option(argv[optind]))
        optind++;
      skipped_end = optind;
    }

    if (optind < argc && is_terminator(argv[optind])) {
      optind++;
      if (skipped_begin != skipped_end && skipped_end != optind) {
        exchange(argv, skipped_begin, skipped_end, optind);
        skipped_begin += optind - skipped_end;
      } else if (skipped_begin == skipped_end) {
        skipped_begin = optind;
      }
      skipped_end = argc;
      optind = argc;
    }

    // Beyond argc only if the caller set it so; treat it as the end.
    if (optind >= argc) {
      if (skipped_begin != skipped_end)
        optind = skipped_begin;
      return -1;
    }
    if (is_non_option(argv[optind]))
      return -1;

    char *element = argv[optind];
    if (longopts != nullptr && element[1] == '-')
      scan_cursor = element + 2;
    else
      scan_cursor = element + 1;
  }

  if (longopts != nullptr && argv[optind][0] == '-' && argv[optind][1] == '-')
    return scan_long(argc, argv, longopts, longindex);
  return scan_short(argc, argv, optstring);
}

}  // namespace hexquill
