/*
 * Turns header numbers into names by a linear scan in which the first match wins, so table order
 * decides between synonyms.
 */
#include "elf/header_keywords.h"

#include <span>

namespace hexquill {

namespace {

const char *first_keyword(std::span<const keyword_entry> table, int value)
{
  for (const keyword_entry &entry : table)
    if (entry.value == value)
      return entry.keyword;
  return nullptr;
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
  // The scan stops before the input-only names, so 97 gives null although the table lists ARM.
  return first_keyword(std::span(osabi_table).first(osabi_shown_count), value);
}

const char *osabi_report_name(uint8_t value)
{
  return value == 3 ? "Linux" : osabi_keyword(value);
}

}  // namespace hexquill
