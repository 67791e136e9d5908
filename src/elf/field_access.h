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

inline uint16_t swapped(uint16_t value)
{
  return __builtin_bswap16(value);
}

inline uint32_t swapped(uint32_t value)
{
  return __builtin_bswap32(value);
}

inline uint64_t swapped(uint64_t value)
{
  return __builtin_bswap64(value);
}

inline bool is_host_order(byte_order order)
{
  return (order == byte_order::big) == (std::endian::native == std::endian::big);
}

template <typename Word>
Word read_word(byte_order order, const unsigned char *bytes)
{
  Word value;
  memcpy(&value, bytes, sizeof value);
  return is_host_order(order) ? value : swapped(value);
}

template <typename Word>
void write_word(byte_order order, unsigned char *bytes, Word value)
{
  if (!is_host_order(order))
    value = swapped(value);
  memcpy(bytes, &value, sizeof value);
}

inline uint16_t read_u16(byte_order order, const unsigned char *bytes)
{
  return read_word<uint16_t>(order, bytes);
}

inline uint32_t read_u32(byte_order order, const unsigned char *bytes)
{
  return read_word<uint32_t>(order, bytes);
}

inline uint64_t read_u64(byte_order order, const unsigned char *bytes)
{
  return read_word<uint64_t>(order, bytes);
}

// A field of width 2, 4 or 8 bytes.
inline uint64_t read_field(byte_order order, const unsigned char *bytes, unsigned width)
{
  if (width == 2)
    return read_u16(order, bytes);
  return width == 4 ? read_u32(order, bytes) : read_u64(order, bytes);
}

inline void write_field(byte_order order, unsigned char *bytes, uint64_t value, unsigned width)
{
  if (width == 2)
    write_word(order, bytes, static_cast<uint16_t>(value));
  else if (width == 4)
    write_word(order, bytes, static_cast<uint32_t>(value));
  else
    write_word(order, bytes, value);
}

}  // namespace hexquill
