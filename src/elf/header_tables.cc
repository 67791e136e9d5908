/*
 * Knows the layout of program and section headers in both ELF classes, and checks where the tables
 * lie. The fit checks belong before any decoding, because the decoders read their fixed offsets
 * without a bound. Sizes and counts come from the object itself, so the section checks build on
 * one another: first that header 0 lies within the object, then that the whole count fits.
 */
#include "elf/header_tables.h"

namespace hexquill {

namespace {

constexpr uint64_t phdr32_size = 32;
constexpr uint64_t phdr64_size = 56;
constexpr uint64_t shdr32_size = 40;
constexpr uint64_t shdr64_size = 64;
static_assert(max_table_entry >= phdr64_size && max_table_entry >= shdr64_size);

}  // namespace

uint64_t segment_entry_size(const elf_file_header &header)
{
  return header.is_64bit() ? phdr64_size : phdr32_size;
}

uint64_t section_entry_size(const elf_file_header &header)
{
  return header.is_64bit() ? shdr64_size : shdr32_size;
}

// The 64-bit layout moves p_flags up beside p_type, so the offset differs by class, unlike that of
// sh_flags.
uint64_t segment_flags_at(const elf_file_header &header)
{
  return header.is_64bit() ? 4 : 24;
}

// The entry must have segment_entry_size bytes behind it. Values are listed in the order of
// segment_entry's fields, not of the file, which is why the offsets jump about.
segment_entry decode_segment(const elf_file_header &header, const unsigned char *e)
{
  byte_order order = header.order;
  if (!header.is_64bit())
    return {read_u32(order, e), read_u32(order, e + 24), {read_u32(order, e + 4), read_u32(order, e + 16)},
            read_u32(order, e + 28)};
  return {read_u32(order, e), read_u32(order, e + 4), {read_u64(order, e + 8), read_u64(order, e + 32)},
          read_u64(order, e + 48)};
}

section_entry decode_section(const elf_file_header &header, const unsigned char *e)
{
  byte_order order = header.order;
  if (!header.is_64bit())
    return {read_u32(order, e),
            read_u32(order, e + 4),
            read_u32(order, e + 8),
            {read_u32(order, e + 16), read_u32(order, e + 20)},
            read_u32(order, e + 24),
            read_u32(order, e + 32)};
  return {read_u32(order, e),
          read_u32(order, e + 4),
          read_u64(order, e + 8),
          {read_u64(order, e + 24), read_u64(order, e + 32)},
          read_u32(order, e + 40),
          read_u64(order, e + 48)};
}

extent file_header_run(const elf_file_header &header)
{
  return {0, header.is_64bit() ? elf64_header_size : elf32_header_size};
}

extent segment_table_run(const elf_file_header &header)
{
  return {header.e_phoff, uint64_t{header.e_phnum} * header.e_phentsize};
}

extent section_table_run(const elf_file_header &header, uint64_t count)
{
  // A count too large to multiply saturates; it overlaps all the same.
  uint64_t entry = header.e_shentsize;
  uint64_t size = entry != 0 && count > UINT64_MAX / entry ? UINT64_MAX : count * entry;
  // A size of 0 makes overlaps answer false, so a missing table never clashes with the file header
  // at offset 0.
  return {header.e_shoff, header.e_shoff == 0 ? 0 : size};
}

bool segment_table_fits(const elf_file_header &header, uint64_t size)
{
  uint64_t entry_size = segment_entry_size(header);
  return header.e_phentsize == entry_size && lies_within({header.e_phoff, header.e_phnum * entry_size}, size);
}

// Asks about the first header only, as the full count may have to be read from it.
bool section_table_starts_within(const elf_file_header &header, uint64_t size)
{
  uint64_t entry_size = section_entry_size(header);
  return header.e_shentsize == entry_size && lies_within({header.e_shoff, entry_size}, size);
}

// Call only once section_table_starts_within holds: with e_shoff past size the subtraction would
// wrap. Dividing avoids an overflowing product; 1920 bytes left and 64-byte entries allow a count
// of up to 30.
bool section_count_fits(const elf_file_header &header, uint64_t size, uint64_t count)
{
  return count <= (size - header.e_shoff) / section_entry_size(header);
}

}  // namespace hexquill
