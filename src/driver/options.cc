#include "driver/options.h"

#include <cerrno>
#include <cstdlib>
#include <strings.h>

namespace hexquill {

namespace {

struct keyword {
  const char *name;
  int value;
};

constexpr keyword machine_keywords[] = {
    {"i386", 3}, {"iamcu", 6}, {"l1om", 180}, {"k1om", 181}, {"x86_64", 62}, {"x86-64", 62}, {"none", 0},
};

constexpr keyword type_keywords[] = {{"rel", 1}, {"exec", 2}, {"dyn", 3}, {"none", 0}};

constexpr keyword feature_keywords[] = {{"ibt", 1}, {"shstk", 2}, {"lam_u48", 4}, {"lam_u57", 8}};

template <size_t N>
int find_keyword(const keyword (&table)[N], const char *text)
{
  for (const keyword &k : table)
    if (strcasecmp(text, k.name) == 0)
      return k.value;
  return -1;
}

template <size_t N>
const char *keyword_for(const keyword (&table)[N], uint32_t value)
{
  for (const keyword &k : table)
    if (static_cast<uint32_t>(k.value) == value)
      return k.name;
  return nullptr;
}

}  // namespace

const char *machine_keyword(uint32_t value)
{
  return keyword_for(machine_keywords, value);
}

const char *type_keyword(uint32_t value)
{
  return keyword_for(type_keywords, value);
}

const char *osabi_keyword(uint32_t value)
{
  for (const osabi_entry &entry : osabi_table)
    if (static_cast<uint32_t>(entry.value) == value)
      return entry.keyword;
  return nullptr;
}

const char *feature_keyword(uint32_t bit)
{
  return keyword_for(feature_keywords, bit);
}

int parse_machine_name(diag_sink &sink, const char *text)
{
  int value = find_keyword(machine_keywords, text);
  if (value < 0)
    error(sink, "Unknown machine type: %s\n", text);
  return value;
}

int parse_type_name(diag_sink &sink, const char *text)
{
  int value = find_keyword(type_keywords, text);
  if (value < 0)
    error(sink, "Unknown type: %s\n", text);
  return value;
}

int parse_osabi_name(diag_sink &sink, const char *text)
{
  for (const osabi_entry &entry : osabi_table)
    if (strcasecmp(text, entry.keyword) == 0)
      return entry.value;
  error(sink, "Unknown OSABI: %s\n", text);
  return -1;
}

int parse_feature_name(diag_sink &sink, const char *text)
{
  int bit = find_keyword(feature_keywords, text);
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
