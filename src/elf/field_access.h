// Multi-byte fields in the byte order that an object's EI_DATA names, read
// and written through bytes, never by casting a pointer into the file: a
// whole word is copied, then turned when the object's order is not the
// host's. Inline, as the table walks read several fields per entry.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace hexquill {

enum class byte_order : unsigned char { little, big };

// value in the object's order: as it stands when that is the host's,
// else turned end for end.
template <typename Word>
Word in_order(byte_order order, Word value)
{
  if ((order == byte_order::big) == (std::endian::native == std::endian::big))
    return value;
  if constexpr (sizeof value == 2)
    return __builtin_bswap16(value);
  else if constexpr (sizeof value == 4)
    return __builtin_bswap32(value);
  else
    return __builtin_bswap64(value);
}

template <typename Word>
Word read_word(byte_order order, const unsigned char *bytes)
{
  Word value;
  memcpy(&value, bytes, sizeof value);
  return in_order(order, value);
}

template <typename Word>
void write_word(byte_order order, unsigned char *bytes, Word value)
{
  value = in_order(order, value);
  memcpy(bytes, &value, sizeof value);
}

// The words of the tables, by width.
inline constexpr auto read_u16 = read_word<uint16_t>;
inline constexpr auto read_u32 = read_word<uint32_t>;
inline constexpr auto read_u64 = read_word<uint64_t>;

// A field of width 2, 4 or 8 bytes.
inline uint64_t read_field(byte_order order, const unsigned char *bytes, unsigned width)
{
  if (width == 2)
    return read_u16(order, bytes);
  return width == 4 ? read_u32(order, bytes) : read_u64(order, bytes);
}

}  // namespace hexquill
