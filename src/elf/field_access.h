// Multi-byte fields in the byte order that an object's EI_DATA names, read
// and written through bytes, never by casting a pointer into the file.
#pragma once

#include <cstdint>

namespace hexquill {

enum class byte_order : unsigned char { little, big };

uint64_t read_field(byte_order order, const unsigned char *bytes, unsigned width);
void write_field(byte_order order, unsigned char *bytes, uint64_t value, unsigned width);

inline uint16_t read_u16(byte_order order, const unsigned char *bytes)
{
  return static_cast<uint16_t>(read_field(order, bytes, 2));
}

inline uint32_t read_u32(byte_order order, const unsigned char *bytes)
{
  return static_cast<uint32_t>(read_field(order, bytes, 4));
}

inline uint64_t read_u64(byte_order order, const unsigned char *bytes)
{
  return read_field(order, bytes, 8);
}

}  // namespace hexquill
