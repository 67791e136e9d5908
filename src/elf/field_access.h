// Unsigned fields of 1 to 8 bytes in a fixed byte order, and the pair that
// the current object's EI_DATA selected.
#pragma once

#include <cstdint>

namespace hexquill {

using read_field_fn = uint64_t (*)(const unsigned char *bytes, unsigned width);
using write_field_fn = void (*)(unsigned char *bytes, uint64_t value, unsigned width);

uint64_t read_field_le(const unsigned char *bytes, unsigned width);
uint64_t read_field_be(const unsigned char *bytes, unsigned width);
void write_field_le(unsigned char *bytes, uint64_t value, unsigned width);
void write_field_be(unsigned char *bytes, uint64_t value, unsigned width);

// Set by rewrite_elf_header for the object it is looking at.
extern read_field_fn read_field;
extern write_field_fn write_field;

}  // namespace hexquill
