// The program headers locate PT_NOTE segments; a program-property note
// (type 5) carries properties of 8-byte headers (type, data size) and data
// padded to the segment's alignment. The x86 feature-1 AND property holds a
// 4-byte mask. Every offset is checked against what is left before it is
// used, in the form that cannot wrap.
#include "elf/x86_feature.h"

#include <cstring>

namespace hexquill {

namespace {

constexpr uint64_t PT_NOTE = 4;
constexpr uint32_t NT_PROGRAM_PROPERTY = 5;
constexpr uint32_t X86_FEATURE_1_AND = 0xc0000002;
constexpr uint64_t phdr32_size = 32;
constexpr uint64_t phdr64_size = 56;
constexpr uint64_t note_header_size = 12;
constexpr uint64_t property_header_size = 8;

struct program_header {
  uint64_t p_type;
  uint64_t p_offset;
  uint64_t p_filesz;
  uint64_t p_align;
};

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

program_header decode_program_header(const unsigned char *e, byte_order order, bool is64)
{
  if (!is64)
    return {read_u32(order, e + 0), read_u32(order, e + 4), read_u32(order, e + 16), read_u32(order, e + 28)};
  return {read_u32(order, e + 0), read_u64(order, e + 8), read_u64(order, e + 32), read_u64(order, e + 48)};
}

struct feature_change {
  byte_order order;
  uint32_t enable;
  uint32_t disable;
};

// Walks the properties of one program-property note's descriptor, which
// lies inside the segment when descsz is not 0.
feature_walk update_in_descriptor(const feature_change &change, unsigned char *note, uint64_t desc_offset,
                                  uint64_t descsz, uint64_t unit)
{
  if (descsz < property_header_size || descsz % unit != 0)
    return feature_walk::bad_note_segment;
  unsigned char *desc = note + desc_offset;
  uint64_t prop = 0;
  for (;;) {
    uint32_t pr_type = read_u32(change.order, desc + prop);
    uint64_t pr_datasz = read_u32(change.order, desc + prop + 4);
    uint64_t data = prop + property_header_size;
    if (!lies_within(data, pr_datasz, descsz))
      return feature_walk::bad_note_segment;
    if (pr_type == X86_FEATURE_1_AND) {
      if (pr_datasz != 4)
        return feature_walk::bad_note_segment;
      uint32_t old_value = read_u32(change.order, desc + data);
      uint32_t new_value = (old_value | change.enable) & ~change.disable;
      if (new_value != old_value)
        write_field(change.order, desc + data, new_value, 4);
      return feature_walk::updated;
    }
    uint64_t step = round_up(pr_datasz, unit);
    // A property header needs 8 bytes; fewer left means the descriptor ends.
    if (step >= descsz - data || descsz - data - step < property_header_size)
      return feature_walk::not_found;
    prop = data + step;
  }
}

// Walks the notes of one segment that lies inside the image.
feature_walk update_in_segment(const feature_change &change, unsigned char *segment, uint64_t size, uint64_t unit)
{
  uint64_t note = 0;
  for (;;) {
    uint64_t remaining = size - note;
    if (remaining < note_header_size)
      return feature_walk::bad_note_segment;
    unsigned char *n = segment + note;
    uint64_t namesz = read_u32(change.order, n + 0);
    uint32_t type = read_u32(change.order, n + 8);
    if (namesz > remaining - note_header_size)
      return feature_walk::bad_note_segment;
    uint64_t descsz = read_u32(change.order, n + 4);
    uint64_t desc = round_up(note_header_size + namesz, unit);
    if (descsz != 0 && !(desc < remaining && descsz <= remaining - desc))
      return feature_walk::bad_note_segment;
    if (namesz == 4 && type == NT_PROGRAM_PROPERTY && is_property_owner(n + note_header_size)) {
      feature_walk r = update_in_descriptor(change, n, desc, descsz, unit);
      if (r != feature_walk::not_found)
        return r;
    }
    // desc may be saturated only when descsz is 0; the sum then stays huge.
    uint64_t advance = round_up(desc > UINT64_MAX - descsz ? UINT64_MAX : desc + descsz, unit);
    if (advance >= remaining)
      return feature_walk::not_found;
    note += advance;
  }
}

}  // namespace

feature_walk update_x86_features_in_image(unsigned char *image, size_t size, const elf_file_header &header,
                                          uint32_t enable, uint32_t disable)
{
  uint32_t count = header.e_phnum;
  if (count == 0)
    return feature_walk::not_found;
  bool is64 = header.is_64bit();
  uint64_t entry_size = is64 ? phdr64_size : phdr32_size;
  // The table is checked whole before any entry is read.
  if (!lies_within(header.e_phoff, count * entry_size, size))
    return feature_walk::bad_program_headers;

  const feature_change change{header.order, enable, disable};
  for (uint32_t i = 0; i < count; ++i) {
    program_header ph = decode_program_header(image + header.e_phoff + i * entry_size, header.order, is64);
    if (ph.p_type != PT_NOTE || static_cast<int64_t>(ph.p_filesz) <= 0)
      continue;
    if (!lies_within(ph.p_offset, ph.p_filesz, size))
      return feature_walk::bad_note_segment;
    if (ph.p_align != 0 && (ph.p_align & (ph.p_align - 1)) != 0)
      return feature_walk::bad_note_segment;
    // No alignment constraint: notes are still laid out in 4-byte units.
    uint64_t unit = ph.p_align == 0 ? 4 : ph.p_align;
    feature_walk r = update_in_segment(change, image + ph.p_offset, ph.p_filesz, unit);
    if (r != feature_walk::not_found)
      return r;
  }
  return feature_walk::not_found;
}

int update_x86_feature_property(const edit_context &context, const char *path, file_stream &stream,
                                const elf_file_header &header)
{
  if (header.e_machine != EM_386 && header.e_machine != EM_X86_64) {
    error(context.sink, "%s: Not an i386 nor x86-64 ELF file\n", path);
    return 0;
  }

  int64_t file_size;
  if (!stream_file_size(stream, &file_size)) {
    error(context.sink, "%s: stat () failed\n", path);
    return 1;
  }
  // An empty file cannot be mapped (mmap refuses a zero length).
  if (file_size <= 0 || static_cast<uint64_t>(file_size) > SIZE_MAX) {
    error(context.sink, "%s: mmap () failed\n", path);
    return 1;
  }
  file_mapping map = stream_map(stream, static_cast<size_t>(file_size));
  if (!map.is_mapped()) {
    error(context.sink, "%s: mmap () failed\n", path);
    return 1;
  }

  const edit_request &request = context.request;
  switch (update_x86_features_in_image(map.data(), map.size(), header, request.enable_features,
                                       request.disable_features)) {
  case feature_walk::bad_program_headers:
    error(context.sink, "%s: Invalid program header table\n", path);
    return 1;
  case feature_walk::bad_note_segment:
    error(context.sink, "%s: Invalid PT_NOTE segment\n", path);
    return 1;
  case feature_walk::updated:
  case feature_walk::not_found:
    break;
  }
  return 0;
}

}  // namespace hexquill
