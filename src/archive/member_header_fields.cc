#include "archive/member_header_fields.h"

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

// value in base, left-aligned in width bytes and padded with spaces.
field_bytes field_text(uint64_t value, size_t width, unsigned base)
{
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % base);
    value /= base;
  } while (value != 0);
  field_bytes out;
  out.size = static_cast<uint8_t>(width);
  for (size_t i = 0; i < width; ++i)
    out.data[i] = i < count ? static_cast<unsigned char>(digits[count - 1 - i]) : ' ';
  return out;
}

}  // namespace

uint64_t deterministic_value(field_id field, member_header_role role)
{
  // The archivers write mode 0 for the symbol index in either mode.
  if (field == field_id::ar_mode && role != member_header_role::symbol_index)
    return 0644;
  return 0;
}

expected<field_changes, member_header_fault> plan_deterministic_header(const ar_header &header,
                                                                         member_header_role role)
{
  field_changes changes;
  for (const member_header_place &place : member_header_places) {
    const char *text = header.bytes + place.offset;
    field_reading read = read_field(text, place.width, place.base, role == member_header_role::long_name_table);
    if (!read.form_ok)
      return unexpected<member_header_fault>{{place.field}};
    if (!read.value)
      continue;  // a blank field of the long-name table stays blank
    uint64_t wanted = deterministic_value(place.field, role);
    field_change change;
    change.field = place.field;
    change.place = {place.offset, place.width};
    change.old_value = read.value;
    change.new_value = wanted;
    change.before = field_bytes::of({reinterpret_cast<const unsigned char *>(text), place.width});
    change.after = field_text(wanted, place.width, place.base);
    // "0000" is 0 but not what the archivers write: the bytes decide.
    if (change.before != change.after)
      changes.push_back(change);
  }
  return changes;
}

}  // namespace hexquill
