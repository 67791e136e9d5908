#include "elf/x86_feature.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>

#include "elf/elf_header.h"
#include "elf/field_access.h"
#include "support/alloc.h"
#include "support/diag.h"
#include "support/option_state.h"

namespace hexquill {

namespace {

constexpr uint64_t PT_NOTE = 4;
constexpr uint32_t NT_PROGRAM_PROPERTY = 5;
constexpr uint32_t X86_FEATURE_1_AND = 0xc0000002;
constexpr uint64_t phdr32_size = 32;
constexpr uint64_t phdr64_size = 56;
constexpr uint64_t note_header_size = 12;
constexpr uint64_t property_header_size = 8;

enum walk_result { not_found, done, invalid };

bool lies_within(uint64_t off, uint64_t len, uint64_t size)
{
  return off <= size && len <= size - off;
}

// unit is a power of two. Saturates instead of wrapping, so a huge value
// stays huge and fails the bounds checks that follow.
uint64_t round_up(uint64_t x, uint64_t unit)
{
  if (x > UINT64_MAX - (unit - 1))
    return UINT64_MAX;
  return (x + unit - 1) & ~(unit - 1);
}

// Both owners name the same note: the one the toolchains write and the
// older spelling.
bool is_property_owner(const unsigned char *name)
{
  return memcmp(name, "GNU", 4) == 0 || memcmp(name, "OVU", 4) == 0;
}

void decode_program_headers(const unsigned char *table, uint32_t count, bool is32,
                            program_header *out)
{
  for (uint32_t i = 0; i < count; ++i) {
    program_header &ph = out[i];
    if (is32) {
      const unsigned char *e = table + i * phdr32_size;
      ph.p_type = read_field(e + 0, 4);
      ph.p_offset = read_field(e + 4, 4);
      ph.p_vaddr = read_field(e + 8, 4);
      ph.p_paddr = read_field(e + 12, 4);
      ph.p_filesz = read_field(e + 16, 4);
      ph.p_memsz = read_field(e + 20, 4);
      ph.p_flags = read_field(e + 24, 4);
      ph.p_align = read_field(e + 28, 4);
    } else {
      const unsigned char *e = table + i * phdr64_size;
      ph.p_type = read_field(e + 0, 4);
      ph.p_flags = read_field(e + 4, 4);
      ph.p_offset = read_field(e + 8, 8);
      ph.p_vaddr = read_field(e + 16, 8);
      ph.p_paddr = read_field(e + 24, 8);
      ph.p_filesz = read_field(e + 32, 8);
      ph.p_memsz = read_field(e + 40, 8);
      ph.p_align = read_field(e + 48, 8);
    }
  }
}

// Walks the properties of one program-property note's descriptor, which
// lies inside the segment when descsz is not 0.
walk_result update_in_descriptor(unsigned char *note, uint64_t desc_offset, uint64_t descsz,
                                 uint64_t unit)
{
  if (descsz < property_header_size || descsz % unit != 0)
    return invalid;
  unsigned char *desc = note + desc_offset;
  uint64_t prop = 0;
  for (;;) {
    uint32_t pr_type = static_cast<uint32_t>(read_field(desc + prop, 4));
    uint64_t pr_datasz = read_field(desc + prop + 4, 4);
    uint64_t data = prop + property_header_size;
    if (!lies_within(data, pr_datasz, descsz))
      return invalid;
    if (pr_type == X86_FEATURE_1_AND) {
      if (pr_datasz != 4)
        return invalid;
      uint32_t old_value = static_cast<uint32_t>(read_field(desc + data, 4));
      uint32_t new_value = (old_value | enable_features) & ~disable_features;
      if (new_value != old_value)
        write_field(desc + data, new_value, 4);
      return done;
    }
    uint64_t step = round_up(pr_datasz, unit);
    // A property header needs 8 bytes; fewer left means the descriptor ends.
    if (step >= descsz - data || descsz - data - step < property_header_size)
      return not_found;
    prop = data + step;
  }
}

// Walks the notes of one segment that lies inside the mapping.
walk_result update_in_segment(unsigned char *segment, uint64_t size, uint64_t unit)
{
  uint64_t note = 0;
  for (;;) {
    uint64_t remaining = size - note;
    if (remaining < note_header_size)
      return invalid;
    unsigned char *n = segment + note;
    uint64_t namesz = read_field(n + 0, 4);
    uint32_t type = static_cast<uint32_t>(read_field(n + 8, 4));
    if (namesz > remaining - note_header_size)
      return invalid;
    uint64_t descsz = read_field(n + 4, 4);
    uint64_t desc = round_up(note_header_size + namesz, unit);
    if (descsz != 0 && !(desc < remaining && descsz <= remaining - desc))
      return invalid;
    if (namesz == 4 && type == NT_PROGRAM_PROPERTY && is_property_owner(n + note_header_size)) {
      walk_result r = update_in_descriptor(n, desc, descsz, unit);
      if (r != not_found)
        return r;
    }
    // desc may be saturated only when descsz is 0; the sum then stays huge.
    uint64_t advance = round_up(desc > UINT64_MAX - descsz ? UINT64_MAX : desc + descsz, unit);
    if (advance >= remaining)
      return not_found;
    note += advance;
  }
}

walk_result update_in_segments(unsigned char *map, uint64_t file_size,
                               const program_header *headers, uint32_t count)
{
  for (uint32_t i = 0; i < count; ++i) {
    const program_header &ph = headers[i];
    if (ph.p_type != PT_NOTE || static_cast<int64_t>(ph.p_filesz) <= 0)
      continue;
    if (!lies_within(ph.p_offset, ph.p_filesz, file_size))
      return invalid;
    if (ph.p_align != 0 && (ph.p_align & (ph.p_align - 1)) != 0)
      return invalid;
    // No alignment constraint: notes are still laid out in 4-byte units.
    uint64_t unit = ph.p_align == 0 ? 4 : ph.p_align;
    walk_result r = update_in_segment(map + ph.p_offset, ph.p_filesz, unit);
    if (r != not_found)
      return r;
  }
  return not_found;
}

}  // namespace

int update_x86_feature_property(const char *path, file_stream *stream)
{
  if (file_header.e_machine != EM_386 && file_header.e_machine != EM_X86_64) {
    error("%s: Not an i386 nor x86-64 ELF file\n", path);
    return 0;
  }

  struct stat st;
  if (fstat(stream->fd, &st) != 0) {
    error("%s: stat () failed\n", path);
    return 1;
  }
  // An empty file cannot be mapped (mmap refuses a zero length).
  if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > SIZE_MAX) {
    error("%s: mmap () failed\n", path);
    return 1;
  }
  uint64_t file_size = static_cast<uint64_t>(st.st_size);
  void *mapping = mmap(nullptr, file_size, PROT_READ | PROT_WRITE, MAP_SHARED, stream->fd, 0);
  if (mapping == MAP_FAILED) {
    error("%s: mmap () failed\n", path);
    return 1;
  }
  auto *map = static_cast<unsigned char *>(mapping);

  int status = 0;
  uint32_t count = file_header.e_phnum;
  if (count != 0) {
    bool is32 = file_header.e_ident[EI_CLASS] == ELFCLASS32;
    uint64_t table_size = count * (is32 ? phdr32_size : phdr64_size);
    if (!lies_within(file_header.e_phoff, table_size, file_size)) {
      error("%s: Invalid program header table\n", path);
      status = 1;
    } else {
      auto *headers =
          static_cast<program_header *>(alloc_or_die(count * sizeof(program_header)));
      decode_program_headers(map + file_header.e_phoff, count, is32, headers);
      if (update_in_segments(map, file_size, headers, count) == invalid) {
        error("%s: Invalid PT_NOTE segment\n", path);
        status = 1;
      }
      free(headers);
    }
  }

  munmap(mapping, file_size);
  return status;
}

}  // namespace hexquill
