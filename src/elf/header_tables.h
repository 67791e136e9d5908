// The program header and section header tables of an object: whether they
// lie within it, and their entries decoded into 64-bit fields whatever the
// class. The planners walk them through elf/table_walk.h, reading through a
// property_source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "elf/elf_header.h"
#include "support/extent.h"
#include "support/result.h"

namespace hexquill {

// Reads the object through source.read(offset, out), which fills out from
// offset (from the object's start): done, or the error number of a read
// that failed. It asks only for bytes it has checked lie within the
// object's size bytes.
struct property_source {
  virtual sys_result read(uint64_t offset, std::span<unsigned char> out) = 0;

protected:
  ~property_source() = default;
};

// An object image in memory; the planners ask only for bytes within it.
struct image_source final : property_source {
  const unsigned char *image;

  explicit image_source(const unsigned char *bytes) : image(bytes) {}
  sys_result read(uint64_t offset, std::span<unsigned char> out) override
  {
    memcpy(out.data(), image + offset, out.size());
    return {};
  }
};

// Why an object's tables or notes could not be planned, for either planner.
enum class table_failure : unsigned char {
  bad_program_headers,
  bad_section_headers,
  unreadable_program_headers,
  unreadable_section_headers,
  bad_note_segment,
  bad_note_section,
  unreadable_note,
  bad_name_table_index,
  bad_name_table,
  bad_name_offset,
  unterminated_name,
  unreadable_names,
  too_many_marks,
};

// A failed condition, and for a failed read the error number.
struct table_fault {
  table_failure what = table_failure::bad_section_headers;
  int error_number = 0;
};

// e_shstrndx when the index is in section 0's sh_link.
inline constexpr uint32_t SHN_XINDEX = 0xffff;
// The largest entry of either table in either class.
inline constexpr size_t max_table_entry = 64;
// Where sh_flags lies in a section header of either class.
inline constexpr uint64_t section_flags_at = 8;

struct segment_entry {
  uint32_t type;
  uint32_t flags;
  extent contents;  // p_offset, p_filesz
  uint64_t align;
};

struct section_entry {
  uint32_t name;
  uint32_t type;
  uint64_t flags;
  extent contents;  // sh_offset, sh_size
  uint32_t link;
  uint64_t align;
};

uint64_t segment_entry_size(const elf_file_header &header);
uint64_t section_entry_size(const elf_file_header &header);
// Where p_flags lies in a program header of the object's class.
uint64_t segment_flags_at(const elf_file_header &header);

segment_entry decode_segment(const elf_file_header &header, const unsigned char *entry);
section_entry decode_section(const elf_file_header &header, const unsigned char *entry);

// Checked in the form that cannot wrap.
inline bool lies_within(extent run, uint64_t size)
{
  return run.offset <= size && run.size <= size - run.offset;
}

// Whether two runs share a byte; ends past the top of the range saturate.
inline bool overlaps(extent a, extent b)
{
  if (a.size == 0 || b.size == 0)
    return false;
  uint64_t a_end = a.size > UINT64_MAX - a.offset ? UINT64_MAX : a.offset + a.size;
  uint64_t b_end = b.size > UINT64_MAX - b.offset ? UINT64_MAX : b.offset + b.size;
  return a.offset < b_end && b.offset < a_end;
}

// The ELF header's bytes, and each table's as the header places them: the
// section header table with count entries, none when e_shoff is 0.
extent file_header_run(const elf_file_header &header);
extent segment_table_run(const elf_file_header &header);
extent section_table_run(const elf_file_header &header, uint64_t count);

// Whether e_phnum entries of the class's size lie wholly within the
// object's size bytes.
bool segment_table_fits(const elf_file_header &header, uint64_t size);

// Whether the section headers are of the class's size and the first lies
// within the object.
bool section_table_starts_within(const elf_file_header &header, uint64_t size);

// Whether count section headers fit between e_shoff and the object's end.
bool section_count_fits(const elf_file_header &header, uint64_t size, uint64_t count);

// The section count: e_shnum, or section 0's sh_size where it does not fit.
inline uint64_t section_count(const elf_file_header &header, const section_entry &zero)
{
  return header.e_shnum != 0 ? header.e_shnum : zero.contents.size;
}

}  // namespace hexquill
