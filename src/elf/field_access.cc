#include "elf/field_access.h"

#include <cstdlib>

#include "support/diag.h"

namespace hexquill {

read_field_fn read_field = read_field_le;
write_field_fn write_field = write_field_le;

namespace {

// Every caller passes 2, 4 or 8; any other width is a programming error.
[[noreturn]] void unhandled_width(unsigned width)
{
  error("Unhandled data length: %d\n", static_cast<int>(width));
  abort();
}

}  // namespace

uint64_t read_field_le(const unsigned char *bytes, unsigned width)
{
  if (width == 0 || width > 8)
    unhandled_width(width);
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i)
    value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

uint64_t read_field_be(const unsigned char *bytes, unsigned width)
{
  if (width == 0 || width > 8)
    unhandled_width(width);
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i)
    value = (value << 8) | bytes[i];
  return value;
}

void write_field_le(unsigned char *bytes, uint64_t value, unsigned width)
{
  if (width > 8)
    unhandled_width(width);
  for (unsigned i = 0; i < width; ++i)
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

void write_field_be(unsigned char *bytes, uint64_t value, unsigned width)
{
  if (width > 8)
    unhandled_width(width);
  for (unsigned i = 0; i < width; ++i)
    bytes[width - 1 - i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace hexquill
