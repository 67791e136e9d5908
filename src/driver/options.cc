#include "driver/options.h"

#include <cerrno>
#include <cstdlib>
#include <strings.h>

namespace hexquill {

namespace {

template <size_t N>
int find_keyword(const keyword_entry (&table)[N], const char *text)
{
  for (const keyword_entry &entry : table)
    if (strcasecmp(text, entry.keyword) == 0)
      return entry.value;
  return -1;
}

template <size_t N>
const char *first_keyword(const keyword_entry (&table)[N], int value)
{
  for (const keyword_entry &entry : table)
    if (entry.value == value)
      return entry.keyword;
  return nullptr;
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

// A keyword of the table, else a whole number up to max, else -1.
template <size_t N>
int keyword_or_number(const keyword_entry (&table)[N], uint32_t max, const char *text)
{
  for (const keyword_entry &entry : table)
    if (strcasecmp(text, entry.keyword) == 0)
      return entry.value;
  int32_t number;
  return parse_number(text, max, &number) ? number : -1;
}

}  // namespace

const char *machine_keyword(uint16_t value)
{
  return first_keyword(machine_table, value);
}

const char *type_keyword(uint16_t value)
{
  return first_keyword(type_table, value);
}

const char *osabi_keyword(uint8_t value)
{
  return first_keyword(osabi_table, value);
}

const char *feature_keyword(uint32_t bit)
{
  return bit > INT32_MAX ? nullptr : first_keyword(feature_table, static_cast<int>(bit));
}

// Written out rather than strtoul, which takes blanks and signs.
bool parse_number(const char *text, uint32_t max, int32_t *value)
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
    return false;
  uint32_t number = 0;
  for (; *p != '\0'; ++p) {
    unsigned digit = static_cast<unsigned>(digit_value(*p));
    if (digit >= base || digit > max || number > (max - digit) / base)
      return false;
    number = number * base + digit;
  }
  *value = static_cast<int32_t>(number);
  return true;
}

int parse_machine_name(diag_sink &sink, const char *text)
{
  int value = keyword_or_number(machine_table, 65535, text);
  if (value < 0)
    error(sink, "Unknown machine type: %s\n", text);
  return value;
}

int parse_type_name(diag_sink &sink, const char *text)
{
  int value = keyword_or_number(type_table, 65535, text);
  if (value < 0)
    error(sink, "Unknown type: %s\n", text);
  return value;
}

int parse_osabi_name(diag_sink &sink, const char *text)
{
  int value = keyword_or_number(osabi_table, 255, text);
  if (value < 0)
    error(sink, "Unknown OSABI: %s\n", text);
  return value;
}

int parse_feature_name(diag_sink &sink, const char *text)
{
  int bit = find_keyword(feature_table, text);
  if (bit < 0)
    error(sink, "Unknown x86 feature: %s\n", text);
  return bit;
}

bool parse_abiversion(const char *text, int32_t *value)
{
  char *end;
  errno = 0;
  unsigned long number = strtoul(text, &end, 0);
  if (*end != '\0' || errno == ERANGE || number > 255)
    return false;
  *value = static_cast<int32_t>(number);
  return true;
}

int apply_option_value(diag_sink &sink, const option_row &row, const char *value, edit_request &request)
{
  int32_t parsed = -1;
  switch (row.value) {
  case option_value::none:
    return 1;
  case option_value::ignore_unmatched:
    request.unmatched = unmatched_policy::pass_over;
    return 0;
  case option_value::report:
    request.reporting = report_policy::report;
    return 0;
  case option_value::check:
    request.writes = write_policy::check_only;
    request.reporting = report_policy::report;
    return 0;
  case option_value::machine:
    parsed = parse_machine_name(sink, value);
    break;
  case option_value::type:
    parsed = parse_type_name(sink, value);
    break;
  case option_value::osabi:
    parsed = parse_osabi_name(sink, value);
    break;
  case option_value::abiversion:
    if (!parse_abiversion(value, &parsed)) {
      error(sink, "Invalid ABIVERSION: %s\n", value);
      return 1;
    }
    break;
  case option_value::feature: {
    int bit = parse_feature_name(sink, value);
    if (bit < 0)
      return 1;
    // The later of --enable and --disable for one feature wins.
    uint32_t mask = static_cast<uint32_t>(bit);
    uint32_t &set = row.enable ? request.enable_features : request.disable_features;
    uint32_t &other = row.enable ? request.disable_features : request.enable_features;
    set |= mask;
    other &= ~mask;
    return 0;
  }
  }
  if (parsed < 0)
    return 1;
  request.*row.field = parsed;
  return 0;
}

}  // namespace hexquill
