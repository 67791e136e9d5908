/*
 * Assembles and splits integers one byte at a time with shifts, so neither the host's byte order
 * nor the alignment of the bytes matters.
 */
#include "elf/field_access.h"

namespace hexquill {

uint64_t read_field(byte_order order, const unsigned char *bytes, unsigned width)
{
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    // Big-endian, width 2: byte 0 shifts by 8 and byte 1 by 0, so 01 02 reads as 0x0102.
    unsigned shift = order == byte_order::little ? 8 * i : 8 * (width - 1 - i);
    value |= static_cast<uint64_t>(bytes[i]) << shift;
  }
  return value;
}

void write_field(byte_order order, unsigned char *bytes, uint64_t value, unsigned width)
{
  for (unsigned i = 0; i < width; ++i) {
    unsigned shift = order == byte_order::little ? 8 * i : 8 * (width - 1 - i);
    bytes[i] = static_cast<unsigned char>(value >> shift);
  }
}

}  // namespace hexquill
