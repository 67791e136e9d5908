// The four fields of a member header that say when, by whom and with what
// rights a member was stored: ar_date (12 bytes at 16), ar_uid (6 at 28),
// ar_gid (6 at 34) and ar_mode (8 at 40). Each is ASCII, left-aligned and
// padded with spaces: decimal for the date, owner and group, octal for the
// mode. An archiver's deterministic mode writes 0 for the date, owner and
// group and 644 for the mode, but 0 for a symbol index's mode, and leaves
// the long-name table's four fields blank. This plans the bytes that make
// a header what that mode writes; it reads and writes nothing itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "archive/archive_reader.h"
#include "support/field_change.h"
#include "support/result.h"

namespace hexquill {

// The four fields, in header order: the member header part's list of
// fields in the record.
enum class member_header_field : unsigned char { date, uid, gid, mode };

constexpr field_id field_of(member_header_field field)
{
  return {field_part::member_header, static_cast<unsigned char>(field)};
}

// What a header is, as the walk found it: the symbol index ("/" or
// "/SYM64/") and the long-name table count only at the archive's start.
enum class member_header_role : unsigned char { symbol_index, long_name_table, member };

// The first field, in header order, that is not a number in the form both
// archivers write: digits from the field's first byte, then only spaces.
// The long-name table's may also be all spaces.
struct member_header_fault {
  field_id field = field_of(member_header_field::date);
};

struct member_header_place {
  field_id field;
  const char *name;  // as messages and reports name it
  size_t offset;     // from the header's start
  size_t width;
  unsigned base;  // of the digits: 10, or 8 for the mode
};

inline constexpr member_header_place member_header_places[] = {
    {field_of(member_header_field::date), "ar_date", 16, 12, 10},
    {field_of(member_header_field::uid), "ar_uid", 28, 6, 10},
    {field_of(member_header_field::gid), "ar_gid", 34, 6, 10},
    {field_of(member_header_field::mode), "ar_mode", 40, 8, 8},
};
inline constexpr size_t member_header_field_count = std::size(member_header_places);

// One place per field, in the order of the fields.
constexpr bool places_follow_fields()
{
  for (size_t k = 0; k < member_header_field_count; ++k)
    if (member_header_places[k].field != field_id{field_part::member_header, static_cast<unsigned char>(k)})
      return false;
  return true;
}
static_assert(places_follow_fields());

// The place of a field of the member header part.
constexpr const member_header_place &member_header_place_of(field_id field)
{
  return member_header_places[field.index];
}

// The value deterministic mode writes in field for a header of role.
uint64_t deterministic_value(field_id field, member_header_role role);

// Appends to record the changes that make header what deterministic mode
// writes, places from the header's start, in header order; none when it
// already is. The fault when any field is not in the expected form:
// nothing is appended then.
std::optional<member_header_fault> plan_deterministic_header(const ar_header &header, member_header_role role,
                                                             change_list &record);

}  // namespace hexquill
