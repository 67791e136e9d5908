#include "archive/member_header_fields.h"

#include <cstring>
#include <iterator>
#include <optional>

namespace hexquill {

namespace {

// A field's number: digits of base from its first byte, then spaces to its
// end; nothing for any other form. blank_ok lets a field of spaces only
// through as none, the long-name table's form.
struct field_reading {
  bool form_ok = false;
  std::optional<uint64_t> value;  // none: all spaces
};

field_reading read_field(const char *text, size_t width, unsigned base, bool blank_ok)
{
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < width && text[digits] >= '0' && static_cast<unsigned>(text[digits] - '0') < base) {
    value = value * base + static_cast<unsigned>(text[digits] - '0');
    ++digits;
  }
  for (size_t i = digits; i < width; ++i)
    if (text[i] != ' ')
      return {};
  if (digits == 0)
    return {blank_ok, std::nullopt};
  return {true, value};
}

// digits, left-aligned in width bytes and padded with spaces.
constexpr field_bytes padded(const char *digits, size_t width)
{
  field_bytes out;
  out.size = static_cast<uint8_t>(width);
  size_t i = 0;
  for (; digits[i] != '\0'; ++i)
    out.data[i] = static_cast<unsigned char>(digits[i]);
  for (; i < width; ++i)
    out.data[i] = ' ';
  return out;
}

// What deterministic mode writes, in the order of member_header_places.
constexpr field_bytes member_texts[] = {padded("0", 12), padded("0", 6), padded("0", 6), padded("644", 8)};
constexpr field_bytes index_mode_text = padded("0", 8);
static_assert(std::size(member_texts) == std::size(member_header_places));

}  // namespace

uint64_t deterministic_value(field_id field, member_header_role role)
{
  // The archivers write mode 0 for the symbol index in either mode.
  if (field == field_of(member_header_field::mode) && role != member_header_role::symbol_index)
    return 0644;
  return 0;
}

std::optional<member_header_fault> plan_deterministic_header(const ar_header &header, member_header_role role,
                                                             change_list &record)
{
  size_t first = record.size();
  for (size_t k = 0; k < std::size(member_header_places); ++k) {
    const member_header_place &place = member_header_places[k];
    const char *text = header.bytes + place.offset;
    bool index_mode = place.field == field_of(member_header_field::mode) && role == member_header_role::symbol_index;
    const field_bytes &after = index_mode ? index_mode_text : member_texts[k];
    // Already what the archivers write (most headers, most fields): in form.
    if (memcmp(text, after.data.data(), place.width) == 0)
      continue;
    field_reading read = read_field(text, place.width, place.base, role == member_header_role::long_name_table);
    if (!read.form_ok) {
      record.keep(first);
      return member_header_fault{place.field};
    }
    if (!read.value)
      continue;  // a blank field of the long-name table stays blank
    // "0000" is 0 but not what the archivers write: the bytes decide.
    // Filled where it lies in the record; a full record takes no more.
    field_change *slot = record.next_slot();
    if (slot == nullptr)
      break;
    field_change &change = *slot;
    change = {};
    change.field = place.field;
    change.place = {place.offset, place.width};
    change.old_value = read.value;
    change.new_value = deterministic_value(place.field, role);
    memcpy(change.before.data.data(), text, place.width);
    change.before.size = static_cast<uint8_t>(place.width);
    change.after = after;
  }
  return std::nullopt;
}

}  // namespace hexquill
