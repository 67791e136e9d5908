// The option scanner and the handling of each option, on an arbitrary
// argument vector (the input split at NUL bytes; the first control byte
// sets opterr and the POSIX argument order). Everything about the options comes
// from the tool's one option table. The loop stops where the tool stops: at
// -1, at '?', at an option without a value (help, version) and at a bad
// option value; parse_command_line on the same vector must then come to
// the same verdict, request and order.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cmdline/option_scanner.h"
#include "driver/command_line.h"
#include "driver/options.h"
#include "elf/property_names.h"
#include "fuzz_support.h"

using namespace hexquill;

namespace {

// True when sub is a subsequence of whole.
bool in_order(const std::vector<char *> &sub, const std::vector<char *> &whole)
{
  size_t j = 0;
  for (char *p : whole)
    if (j < sub.size() && sub[j] == p)
      ++j;
  return j == sub.size();
}

const option_row *row_for_code(int c)
{
  for (size_t i = 0; i < option_count; ++i)
    if (option_code(i) == c)
      return &option_table[i];
  return nullptr;
}

bool same_request(const edit_request &a, const edit_request &b)
{
  return a.header == b.header && a.enable_features == b.enable_features &&
         a.disable_features == b.disable_features && a.unmatched == b.unmatched && a.writes == b.writes &&
         a.reporting == b.reporting && a.format == b.format && a.properties == b.properties &&
         a.execstack == b.execstack && a.member_headers == b.member_headers;
}

// The option's value was read into request (from old): only what the row
// names moved, and it holds a value.
void check_applied(const option_row &row, const edit_request &old, const edit_request &request)
{
  if (!takes_value(row.kind)) {
    // A policy option: its policy is set, nothing else moves.
    edit_request rest = request;
    rest.unmatched = old.unmatched;
    rest.writes = old.writes;
    rest.reporting = old.reporting;
    rest.member_headers = old.member_headers;
    // Only --report chooses a format; --check keeps the one chosen.
    if (row.kind == option_kind::report)
      rest.format = old.format;
    HQ_CHECK(same_request(rest, old));
    HQ_CHECK(row.kind != option_kind::ignore_unmatched || request.unmatched == unmatched_policy::pass_over);
    HQ_CHECK(row.kind != option_kind::report || request.reporting == report_policy::report);
    HQ_CHECK(row.kind != option_kind::deterministic || request.member_headers == member_header_policy::deterministic);
    HQ_CHECK(row.kind != option_kind::check ||
             (request.writes == write_policy::check_only && request.reporting == report_policy::report));
    return;
  }
  if (row.kind == option_kind::feature) {
    HQ_CHECK(row.action != feature_action::none);
    bool enable = row.action == feature_action::enable;
    uint32_t old_set = enable ? old.enable_features : old.disable_features;
    uint32_t old_other = enable ? old.disable_features : old.enable_features;
    uint32_t set = enable ? request.enable_features : request.disable_features;
    uint32_t other = enable ? request.disable_features : request.enable_features;
    HQ_CHECK(set != 0 && (set & old_set) == old_set && (other & ~old_other) == 0);
    HQ_CHECK((request.enable_features & request.disable_features) == 0);
    edit_request rest = request;
    rest.enable_features = old.enable_features;
    rest.disable_features = old.disable_features;
    HQ_CHECK(same_request(rest, old));
    return;
  }
  if (row.kind == option_kind::files0_from) {
    // The list is the command's, not the request's.
    HQ_CHECK(same_request(request, old));
    return;
  }
  if (row.kind == option_kind::property) {
    HQ_CHECK(row.action == feature_action::mark || row.action == feature_action::unmark);
    bool mark = row.action == feature_action::mark;
    for (size_t k = 0; k < property_kind_count; ++k) {
      const property_masks &now = request.properties[k];
      const property_masks &was = old.properties[k];
      HQ_CHECK((now.set & now.clear) == 0);
      if (now == was)
        continue;
      // A list moves named bits, each to the side the row names; nothing
      // leaves that side.
      uint32_t named = 0;
      for (const property_bit_name &entry : property_bit_names)
        if (entry.is_property() && static_cast<size_t>(entry.kind()) == k)
          named |= entry.bit;
      uint32_t bits = mark ? now.set & ~was.set : now.clear & ~was.clear;
      HQ_CHECK(bits != 0 && (bits & ~named) == 0);
      HQ_CHECK((mark ? now.set : now.clear) == ((mark ? was.set : was.clear) | bits));
      HQ_CHECK((mark ? now.clear : now.set) == ((mark ? was.clear : was.set) & ~bits));
    }
    // The stack mark, if it moved, moved to the row's side.
    HQ_CHECK(request.execstack == old.execstack || request.execstack == mark);
    edit_request rest = request;
    rest.properties = old.properties;
    rest.execstack = old.execstack;
    HQ_CHECK(same_request(rest, old));
    return;
  }
  HQ_CHECK(row.field != nullptr);
  HQ_CHECK(request.header.*row.field >= 0);
  edit_request rest = request;
  rest.header.*row.field = old.header.*row.field;
  HQ_CHECK(same_request(rest, old));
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
  const argument_order order = posix ? argument_order::posix : argument_order::permute;
  option_scanner scanner;
  scanner.order = order;
  scanner.opterr = mode & 1;
  scanner.optind = 0;
  edit_request request;
  hqfuzz::message_sink sink;

  size_t budget = 2;
  for (const std::string &t : texts)
    budget += t.size() + 1;

  std::set<const char *> separate_arguments;
  int c = 0;
  size_t calls = 0;
  command verdict = command::edit;
  bool list_given = false;  // --files0-from: no file argument is needed
  for (;;) {
    int plain_before = sink.plain_count, tool_before = sink.tool_count;
    int longindex = -1;
    c = getopt_long(scanner, sink, argc, argv.data(), short_options, long_options.data(), &longindex);
    HQ_CHECK(++calls <= budget);
    HQ_CHECK(scanner.optind >= 1 && scanner.optind <= argc);
    // The scanner speaks only when it refuses, and then once.
    HQ_CHECK(sink.tool_count == tool_before);
    HQ_CHECK(sink.plain_count - plain_before == (c == '?' && scanner.opterr ? 1 : 0));
    if (c == -1)
      break;
    if (c == '?') {
      verdict = command::usage_error;
      break;
    }
    const option_row *row = row_for_code(c);
    HQ_CHECK(row != nullptr);
    if (longindex != -1)
      HQ_CHECK(option_code(row_of_long_option(static_cast<size_t>(longindex))) == c);
    if (row->kind == option_kind::help || row->kind == option_kind::version) {
      bool help = row->kind == option_kind::help;
      HQ_CHECK(scanner.optarg == nullptr);
      HQ_CHECK(row->letter == (help ? 'h' : 'v'));
      verdict = help ? command::help : command::version;
      break;
    }
    // An optional value is there only after an equals sign.
    HQ_CHECK((scanner.optarg != nullptr) == takes_value(row->kind) || takes_optional_value(row->kind));
    // An argument is either the tail of its option's element or a whole
    // element of its own.
    bool whole_element = scanner.optarg != nullptr && std::find(original.begin(), original.end(), scanner.optarg) != original.end();
    if (whole_element)
      separate_arguments.insert(scanner.optarg);
    if (row->kind == option_kind::files0_from)
      list_given = true;
    const edit_request old = request;
    bool had_change = change_requested(request);
    bool failed = apply_option_value(sink, *row, scanner.optarg, request) != status::ok;
    HQ_CHECK(sink.tool_count - tool_before == (failed ? 1 : 0));
    HQ_CHECK(sink.plain_count == plain_before);
    if (failed) {
      HQ_CHECK(same_request(request, old));
      verdict = command::invalid_value;
      break;
    }
    check_applied(*row, old, request);
    bool output_option = row->kind == option_kind::feature || row->kind == option_kind::property ||
                         row->kind == option_kind::deterministic ||
                         strncmp(row->name, "output-", 7) == 0;
    HQ_CHECK(change_requested(request) == (had_change || output_option));
    const header_change &h = request.header;
    HQ_CHECK(!h.input_abiversion || (*h.input_abiversion >= 0 && *h.input_abiversion <= 255));
    HQ_CHECK(!h.output_abiversion || (*h.output_abiversion >= 0 && *h.output_abiversion <= 255));
  }

  // The vector holds the same elements, reordered at most.
  HQ_CHECK(argv[argc] == nullptr && argv[0] == original[0]);
  std::vector<char *> now(argv.begin(), argv.begin() + argc);
  std::vector<char *> sorted_now = now, sorted_original = original;
  std::sort(sorted_now.begin(), sorted_now.end());
  std::sort(sorted_original.begin(), sorted_original.end());
  HQ_CHECK(sorted_now == sorted_original);

  int optind = scanner.optind;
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
  // The x86 feature options and --mark or --unmark of any name, execstack
  // included, together are refused once the scan is done, with one message
  // of the command line's own.
  bool mixed = c == -1 && (request.enable_features | request.disable_features) != 0 &&
               (property_change_requested(request) || request.execstack.has_value());
  // Files and no change: --report lists, --check and --report=sarif are
  // refused with a message, anything else is a usage error.
  bool refused = false;
  if (mixed) {
    verdict = command::invalid_value;
  } else if (c == -1 && optind == argc && !list_given) {
    verdict = command::usage_error;
  } else if (c == -1 && !change_requested(request)) {
    refused = request.writes == write_policy::check_only ||
              (request.reporting == report_policy::report && request.format == report_format::sarif);
    if (refused)
      verdict = command::invalid_value;
    else if (request.reporting == report_policy::quiet)
      verdict = command::usage_error;
    else
      request.writes = write_policy::inventory;
  }

  // The tool's own parse of the same vector agrees in every respect.
  std::vector<char *> parsed_argv = original;
  parsed_argv.push_back(nullptr);
  hqfuzz::message_sink parsed_sink;
  const parsed_command parsed = parse_command_line(argc, parsed_argv.data(), order, parsed_sink);
  HQ_CHECK(parsed.what == verdict);
  HQ_CHECK(same_request(parsed.request, request));
  if (c == -1 && !mixed)
    HQ_CHECK(parsed.first_file == optind);
  HQ_CHECK(parsed_argv == argv);
  // It reports what the scanner reports with opterr set.
  HQ_CHECK(parsed_sink.tool_count == sink.tool_count + (mixed || refused ? 1 : 0));
  if (scanner.opterr && !mixed && !refused)
    HQ_CHECK(parsed_sink.all == sink.all);

  return 0;
}

HQ_FUZZ_ENTRY(options)
