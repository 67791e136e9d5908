#include "driver/options.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <strings.h>

#include "support/diag.h"
#include "support/option_state.h"

namespace hexquill {

const long_option long_options[] = {
    {"input-mach", 1, nullptr, option_input_mach},
    {"output-mach", 1, nullptr, option_output_mach},
    {"input-type", 1, nullptr, option_input_type},
    {"output-type", 1, nullptr, option_output_type},
    {"input-osabi", 1, nullptr, option_input_osabi},
    {"output-osabi", 1, nullptr, option_output_osabi},
    {"input-abiversion", 1, nullptr, option_input_abiversion},
    {"output-abiversion", 1, nullptr, option_output_abiversion},
    {"enable-x86-feature", 1, nullptr, option_enable_x86_feature},
    {"disable-x86-feature", 1, nullptr, option_disable_x86_feature},
    {"version", 0, nullptr, 'v'},
    {"help", 0, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

const osabi_entry osabi_table[osabi_table_size] = {
    {0, "none"},     {1, "HPUX"},     {2, "NetBSD"},   {3, "OVU"},     {3, "Linux"},   {6, "Solaris"},
    {7, "AIX"},      {8, "Irix"},     {9, "FreeBSD"},  {10, "TRU64"},  {11, "Modesto"}, {12, "OpenBSD"},
    {13, "OpenVMS"}, {14, "NSK"},     {15, "AROS"},    {16, "FenixOS"},
};

namespace {

struct keyword {
  const char *name;
  int value;
};

const keyword machine_keywords[] = {
    {"i386", 3}, {"iamcu", 6}, {"l1om", 180}, {"k1om", 181}, {"x86_64", 62}, {"x86-64", 62}, {"none", 0},
};

const keyword type_keywords[] = {{"rel", 1}, {"exec", 2}, {"dyn", 3}, {"none", 0}};

const keyword feature_keywords[] = {{"ibt", 1}, {"shstk", 2}, {"lam_u48", 4}, {"lam_u57", 8}};

template <size_t N>
int find_keyword(const keyword (&table)[N], const char *text)
{
  for (const keyword &k : table)
    if (strcasecmp(text, k.name) == 0)
      return k.value;
  return -1;
}

}  // namespace

int parse_machine_name(const char *text)
{
  int value = find_keyword(machine_keywords, text);
  if (value < 0)
    error("Unknown machine type: %s\n", text);
  return value;
}

int parse_type_name(const char *text)
{
  int value = find_keyword(type_keywords, text);
  if (value < 0)
    error("Unknown type: %s\n", text);
  return value;
}

int parse_osabi_name(const char *text)
{
  for (const osabi_entry &entry : osabi_table)
    if (strcasecmp(text, entry.keyword) == 0)
      return entry.value;
  error("Unknown OSABI: %s\n", text);
  return -1;
}

int apply_x86_feature(const char *text, bool enable)
{
  int bit = find_keyword(feature_keywords, text);
  if (bit < 0) {
    error("Unknown x86 feature: %s\n", text);
    return -1;
  }
  uint32_t mask = static_cast<uint32_t>(bit);
  if (enable) {
    enable_features |= mask;
    disable_features &= ~mask;
  } else {
    disable_features |= mask;
    enable_features &= ~mask;
  }
  return 0;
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

int apply_option_value(int option, const char *value)
{
  switch (option) {
  case option_input_mach:
  case option_output_mach: {
    int machine = parse_machine_name(value);
    if (machine < 0)
      return 1;
    bool input = option == option_input_mach;
    (input ? input_machine : output_machine) = machine;
    (input ? input_class : output_class) = class_for_machine(machine);
    return 0;
  }
  case option_input_type:
  case option_output_type: {
    int type = parse_type_name(value);
    if (type < 0)
      return 1;
    (option == option_input_type ? input_type : output_type) = type;
    return 0;
  }
  case option_input_osabi:
  case option_output_osabi: {
    int osabi = parse_osabi_name(value);
    if (osabi < 0)
      return 1;
    (option == option_input_osabi ? input_osabi : output_osabi) = osabi;
    return 0;
  }
  case option_input_abiversion:
  case option_output_abiversion: {
    int32_t version;
    if (!parse_abiversion(value, &version)) {
      error("Invalid ABIVERSION: %s\n", value);
      return 1;
    }
    (option == option_input_abiversion ? input_abiversion : output_abiversion) = version;
    return 0;
  }
  case option_enable_x86_feature:
  case option_disable_x86_feature:
    return apply_x86_feature(value, option == option_enable_x86_feature) < 0 ? 1 : 0;
  default:
    return 1;
  }
}

bool change_requested()
{
  return output_machine != -1 || output_type != -1 || output_osabi != -1 || output_abiversion != -1 ||
         enable_features != 0 || disable_features != 0;
}

}  // namespace hexquill
