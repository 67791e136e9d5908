#include "driver/options.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <strings.h>

#include "elf/hardening_rules.h"
#include "elf/property_names.h"
#include "elf/stack_mark_field.h"

namespace hexquill {

namespace {

std::optional<int32_t> find_keyword(std::span<const keyword_entry> table, const char *text)
{
  for (const keyword_entry &entry : table)
    if (strcasecmp(text, entry.keyword) == 0)
      return entry.value;
  return std::nullopt;
}

int digit_value(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return 99;
}

// A whole number in C notation: decimal, hexadecimal after "0x", octal
// after a leading 0; no sign, no blanks, nothing after it, at most max.
// Nothing for anything else; the caller says what was wrong. Written out
// rather than strtoul, which takes blanks and signs.
std::optional<uint32_t> parse_number(const char *text, uint32_t max)
{
  unsigned base = 10;
  const char *p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  if (*p == '\0')
    return std::nullopt;
  uint32_t number = 0;
  for (; *p != '\0'; ++p) {
    unsigned digit = static_cast<unsigned>(digit_value(*p));
    if (digit >= base || digit > max || number > (max - digit) / base)
      return std::nullopt;
    number = number * base + digit;
  }
  return number;
}

// A keyword of the table, else a whole number up to max; nothing after
// a message that names what was asked for.
std::optional<int32_t> keyword_or_number(diag_sink &sink, std::span<const keyword_entry> table, uint32_t max,
                                         const char *what, const char *text)
{
  if (std::optional<int32_t> value = find_keyword(table, text))
    return value;
  if (std::optional<uint32_t> number = parse_number(text, max))
    return static_cast<int32_t>(*number);
  error(sink, "Unknown %s: %s\n", what, message_text(text).c_str());
  return std::nullopt;
}

// Every name of the table once, in its order.
std::string valid_mark_names()
{
  std::span<const property_bit_name> rows = property_bit_names;
  std::string valid;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string_view name = rows[i].name;
    auto same = [name](const property_bit_name &earlier) { return name == earlier.name; };
    if (std::any_of(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(i), same))
      continue;
    if (!valid.empty())
      valid += ", ";
    valid += name;
  }
  return valid;
}

// Each name of a list separated by ',' or '|', the report's own form, in
// order: for each bit the later of --mark and --unmark wins.
status apply_property_names(diag_sink &sink, bool mark, std::string_view list, edit_request &request)
{
  // Names apply to a copy: a bad one anywhere in the list leaves the request
  // as it was.
  edit_request named = request;
  for (;;) {
    size_t end = list.find_first_of(",|");
    std::string_view piece = list.substr(0, end);
    std::optional<property_bit_name> name = find_property_name(piece);
    if (!name) {
      error(sink, "Unknown program property: %s (valid names: %s)\n", message_text(piece).c_str(),
            valid_mark_names().c_str());
      return status::failed;
    }
    if (name->field == stack_mark_field) {
      // The stack mark is no program property but is set and cleared alike.
      named.execstack = mark;
    } else {
      property_masks &masks = named.properties[static_cast<size_t>(name->kind())];
      (mark ? masks.set : masks.clear) |= name->bit;
      (mark ? masks.clear : masks.set) &= ~name->bit;
    }
    if (end == std::string_view::npos) {
      request = named;
      return status::ok;
    }
    list.remove_prefix(end + 1);
  }
}

// Each NAME[=VALUE] of a list separated by ',', in order: for one name the
// later wins. A bad one anywhere leaves the request as it was.
status apply_requirements(diag_sink &sink, std::string_view list, edit_request &request)
{
  hardening_requirements named = request.required;
  for (;;) {
    size_t end = list.find(',');
    std::string_view piece = list.substr(0, end);
    size_t equals = piece.find('=');
    std::string_view name = piece.substr(0, equals);
    std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    std::optional<hardening_key> key = find_hardening_key(name);
    if (!key) {
      error(sink, "Unknown hardening reading: %s (valid names: %s)\n", message_text(name).c_str(),
            requirable_names().c_str());
      return status::failed;
    }
    std::optional<std::string> wanted = equals == std::string_view::npos || !value.empty()
                                            ? wanted_value(*key, value)
                                            : std::nullopt;
    if (!wanted) {
      error(sink, "Invalid value for %s: %s (use %s)\n", rule_of(*key).name, message_text(value).c_str(),
            wanted_values(*key));
      return status::failed;
    }
    named[static_cast<size_t>(*key)] = std::move(wanted);
    if (end == std::string_view::npos) {
      request.required = std::move(named);
      return status::ok;
    }
    list.remove_prefix(end + 1);
  }
}

std::optional<int32_t> parse_type_name(diag_sink &sink, const char *text)
{
  return keyword_or_number(sink, type_table, 65535, "type", text);
}

// The feature's bit, or nothing after a message.
std::optional<uint32_t> parse_feature_name(diag_sink &sink, const char *text)
{
  std::optional<uint32_t> bit = find_x86_feature_bit(text);
  if (!bit)
    error(sink, "Unknown x86 feature: %s\n", message_text(text).c_str());
  return bit;
}

// --report's value: null (no value) is text; any other word is refused
// after a message.
std::optional<report_format> parse_report_format(diag_sink &sink, const char *text)
{
  if (text == nullptr || strcasecmp(text, "text") == 0)
    return report_format::text;
  if (strcasecmp(text, "json") == 0)
    return report_format::json;
  if (strcasecmp(text, "sarif") == 0)
    return report_format::sarif;
  error(sink, "Unknown report format: %s (use text, json or sarif)\n", text);
  return std::nullopt;
}

// An ABI version: a whole number up to 255 in the form the other options
// take, or an empty value, which has always been 0; nothing for anything
// else.
std::optional<int32_t> parse_abiversion(const char *text)
{
  if (*text == '\0')
    return 0;
  std::optional<uint32_t> number = parse_number(text, 255);
  if (!number)
    return std::nullopt;
  return static_cast<int32_t>(*number);
}

}  // namespace

std::optional<int32_t> parse_machine_name(diag_sink &sink, const char *text)
{
  return keyword_or_number(sink, machine_table, 65535, "machine type", text);
}

std::optional<int32_t> parse_osabi_name(diag_sink &sink, const char *text)
{
  return keyword_or_number(sink, osabi_table, 255, "OSABI", text);
}

std::optional<unsigned> parse_jobs(diag_sink &sink, const char *text)
{
  // Decimal only: "010" is ten workers, as a user counting them means.
  bool decimal = *text != '\0';
  for (const char *p = text; *p != '\0'; ++p)
    decimal = decimal && *p >= '0' && *p <= '9';
  std::optional<uint32_t> number;
  if (decimal) {
    const char *digits = text;
    while (digits[0] == '0' && digits[1] != '\0')
      ++digits;
    number = parse_number(digits, max_jobs);
  }
  if (!number) {
    error(sink, "Invalid number of jobs: %s (use 0 to %u; 0 is one per CPU)\n", message_text(text).c_str(), max_jobs);
    return std::nullopt;
  }
  return *number;
}

status apply_option_value(diag_sink &sink, const option_row &row, const char *value, edit_request &request)
{
  std::optional<int32_t> parsed;
  switch (row.kind) {
  case option_kind::help:
  case option_kind::version:
    return status::failed;
  case option_kind::files0_from:
  case option_kind::jobs:
    return status::ok;
  case option_kind::deterministic:
    request.member_headers = member_header_policy::deterministic;
    return status::ok;
  case option_kind::ignore_unmatched:
    request.unmatched = unmatched_policy::pass_over;
    return status::ok;
  case option_kind::report: {
    std::optional<report_format> format = parse_report_format(sink, value);
    if (!format)
      return status::failed;
    request.reporting = report_policy::report;
    request.format = *format;
    return status::ok;
  }
  case option_kind::check:
    request.writes = write_policy::check_only;
    request.reporting = report_policy::report;
    return status::ok;
  case option_kind::require:
    return apply_requirements(sink, value, request);
  case option_kind::machine:
    parsed = parse_machine_name(sink, value);
    break;
  case option_kind::type:
    parsed = parse_type_name(sink, value);
    break;
  case option_kind::osabi:
    parsed = parse_osabi_name(sink, value);
    break;
  case option_kind::abiversion:
    parsed = parse_abiversion(value);
    if (!parsed) {
      error(sink, "Invalid ABIVERSION: %s\n", message_text(value).c_str());
      return status::failed;
    }
    break;
  case option_kind::feature: {
    std::optional<uint32_t> mask = parse_feature_name(sink, value);
    if (!mask)
      return status::failed;
    // The later of --enable and --disable for one feature wins.
    bool enable = row.action == feature_action::enable;
    uint32_t &set = enable ? request.enable_features : request.disable_features;
    uint32_t &other = enable ? request.disable_features : request.enable_features;
    set |= *mask;
    other &= ~*mask;
    return status::ok;
  }
  case option_kind::property:
    return apply_property_names(sink, row.action == feature_action::mark, value, request);
  }
  if (!parsed)
    return status::failed;
  request.header.*row.field = *parsed;
  return status::ok;
}

}  // namespace hexquill
