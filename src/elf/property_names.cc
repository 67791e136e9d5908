/*
 * Translates between mark names and bits by scanning property_bit_names. Lookups from text ignore
 * case and return the first matching row or nothing; texts built from a mask use only the property
 * rows of the given kind, since bit 1 is IBT, x86-64-baseline or BTI depending on the kind.
 */
#include "elf/property_names.h"

#include <cstdio>
#include <strings.h>

namespace hexquill {

namespace {

bool same_name(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool bit_of(const property_bit_name &entry, property_kind kind)
{
  // The place is tested first: kind() merely casts the field's index, which means nothing for a
  // stack mark row.
  return entry.is_property() && entry.kind() == kind;
}

}  // namespace

std::optional<property_bit_name> find_property_name(std::string_view text)
{
  // The ISA levels also in the machine's own spelling, x86_64, which the
  // machine options take too.
  constexpr std::string_view machine_spelling = "x86_64-";
  bool machine_form = text.size() > machine_spelling.size() &&
                      strncasecmp(text.data(), machine_spelling.data(), machine_spelling.size()) == 0;
  for (const property_bit_name &entry : property_bit_names) {
    std::string_view name = entry.name;
    std::string_view wanted = text;
    if (machine_form) {
      if (entry.field != field_of(property_kind::x86_isa_needed))
        continue;
      // Both spellings of the prefix are 7 characters, so one length cuts either: x86_64-v3 and
      // the row x86-64-v3 both leave v3. Every ISA row must keep that prefix.
      name.remove_prefix(machine_spelling.size());
      wanted.remove_prefix(machine_spelling.size());
    }
    if (same_name(wanted, name))
      return entry;
  }
  return std::nullopt;
}

std::string property_mask_text(property_kind kind, uint32_t mask)
{
  if (mask == 0)
    return "none";
  std::string text;
  // The shift past bit 31 gives 0, which ends the loop.
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if ((mask & bit) == 0)
      continue;
    if (!text.empty())
      text += '|';
    const char *name = nullptr;
    for (const property_bit_name &entry : property_bit_names)
      if (bit_of(entry, kind) && entry.bit == bit)
        name = entry.name;
    if (name != nullptr) {
      text += name;
    } else {
      char hex[16];
      snprintf(hex, sizeof hex, "0x%x", bit);
      text += hex;
    }
  }
  return text;
}

std::string property_build_advice(property_kind kind, uint32_t mask)
{
  std::string text;
  for (const property_bit_name &entry : property_bit_names) {
    // Bits that share a way add it once: mask 3 of x86_feature_1 (IBT and SHSTK) gives cet_build
    // alone. Bits without a row add nothing, so the result may be empty.
    if (!bit_of(entry, kind) || (mask & entry.bit) == 0 || text.find(entry.build) != std::string::npos)
      continue;
    if (!text.empty())
      text += "; ";
    text += entry.build;
  }
  return text;
}

std::optional<uint32_t> find_x86_feature_bit(std::string_view text)
{
  for (const property_bit_name &entry : property_bit_names)
    if (entry.field == field_of(property_kind::x86_feature_1) && same_name(text, entry.name))
      return entry.bit;
  return std::nullopt;
}

}  // namespace hexquill
