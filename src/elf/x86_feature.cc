// The program headers locate PT_NOTE segments; a program-property note
// (type 5) carries properties of 8-byte headers (type, data size) and data
// padded to the segment's alignment. The x86 feature-1 AND property holds a
// 4-byte mask. Every offset is checked against what is left before it is
// used, in the form that cannot wrap.
#include "elf/x86_feature.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "support/system_error.h"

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

// The walk reads every header it looks at through source.read(offset,
// length, out) and stores a mask through source.write(offset, bytes, 4),
// offsets into the file; both return status, and a failure ends the walk. It
// asks only for bytes it has checked lie inside the file, and holds none
// of its own beyond the header in hand, so a file-backed source can read
// any segment in bounded pieces and give the same result as a whole image.
template <typename Source>
std::optional<uint32_t> read_u32_at(Source &source, byte_order order, uint64_t offset)
{
  unsigned char bytes[4];
  if (source.read(offset, sizeof bytes, bytes) != status::ok)
    return std::nullopt;
  return read_u32(order, bytes);
}

// Walks the properties of one program-property note's descriptor at desc,
// which lies inside the segment when descsz is not 0.
template <typename Source>
feature_walk update_in_descriptor(const feature_change &change, Source &source, uint64_t desc, uint64_t descsz,
                                  uint64_t unit)
{
  if (descsz < property_header_size || descsz % unit != 0)
    return feature_walk::bad_note_segment;
  uint64_t prop = 0;
  for (;;) {
    unsigned char ph[property_header_size];
    if (source.read(desc + prop, sizeof ph, ph) != status::ok)
      return feature_walk::unreadable_note;
    uint32_t pr_type = read_u32(change.order, ph);
    uint64_t pr_datasz = read_u32(change.order, ph + 4);
    uint64_t data = prop + property_header_size;
    if (!lies_within(data, pr_datasz, descsz))
      return feature_walk::bad_note_segment;
    if (pr_type == X86_FEATURE_1_AND) {
      if (pr_datasz != 4)
        return feature_walk::bad_note_segment;
      std::optional<uint32_t> read = read_u32_at(source, change.order, desc + data);
      if (!read)
        return feature_walk::unreadable_note;
      uint32_t old_value = *read;
      uint32_t new_value = (old_value | change.enable) & ~change.disable;
      source.found(old_value, new_value);
      if (new_value != old_value) {
        unsigned char mask[4];
        write_field(change.order, mask, new_value, 4);
        if (source.write(desc + data, mask, sizeof mask) != status::ok)
          return feature_walk::unwritable_mask;
      }
      return feature_walk::updated;
    }
    uint64_t step = round_up(pr_datasz, unit);
    // A property header needs 8 bytes; fewer left means the descriptor ends.
    if (step >= descsz - data || descsz - data - step < property_header_size)
      return feature_walk::not_found;
    prop = data + step;
  }
}

// Walks the notes of the segment of size bytes at offset, which lies
// inside the file.
template <typename Source>
feature_walk update_in_segment(const feature_change &change, Source &source, uint64_t offset, uint64_t size,
                               uint64_t unit)
{
  uint64_t note = 0;
  for (;;) {
    uint64_t remaining = size - note;
    if (remaining < note_header_size)
      return feature_walk::bad_note_segment;
    unsigned char n[note_header_size + 4];
    if (source.read(offset + note, note_header_size, n) != status::ok)
      return feature_walk::unreadable_note;
    uint64_t namesz = read_u32(change.order, n + 0);
    uint32_t type = read_u32(change.order, n + 8);
    if (namesz > remaining - note_header_size)
      return feature_walk::bad_note_segment;
    uint64_t descsz = read_u32(change.order, n + 4);
    uint64_t desc = round_up(note_header_size + namesz, unit);
    if (descsz != 0 && !(desc < remaining && descsz <= remaining - desc))
      return feature_walk::bad_note_segment;
    if (namesz == 4 && type == NT_PROGRAM_PROPERTY) {
      if (source.read(offset + note + note_header_size, 4, n + note_header_size) != status::ok)
        return feature_walk::unreadable_note;
      if (is_property_owner(n + note_header_size)) {
        feature_walk r = update_in_descriptor(change, source, offset + note + desc, descsz, unit);
        if (r != feature_walk::not_found)
          return r;
      }
    }
    // desc may be saturated only when descsz is 0; the sum then stays huge.
    uint64_t advance = round_up(desc > UINT64_MAX - descsz ? UINT64_MAX : desc + descsz, unit);
    if (advance >= remaining)
      return feature_walk::not_found;
    note += advance;
  }
}

template <typename Source>
feature_walk update_x86_features(Source &source, uint64_t size, const elf_file_header &header, uint32_t enable,
                                 uint32_t disable)
{
  uint32_t count = header.e_phnum;
  if (count == 0)
    return feature_walk::not_found;
  bool is64 = header.is_64bit();
  uint64_t entry_size = is64 ? phdr64_size : phdr32_size;
  // Another entry size would be walked with the wrong stride.
  if (header.e_phentsize != entry_size)
    return feature_walk::bad_program_headers;
  // The table is checked whole before any entry is read.
  if (!lies_within(header.e_phoff, count * entry_size, size))
    return feature_walk::bad_program_headers;

  const feature_change change{header.order, enable, disable};
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char entry[phdr64_size];
    if (source.read(header.e_phoff + i * entry_size, entry_size, entry) != status::ok)
      return feature_walk::unreadable_program_headers;
    program_header ph = decode_program_header(entry, header.order, is64);
    if (ph.p_type != PT_NOTE || static_cast<int64_t>(ph.p_filesz) <= 0)
      continue;
    if (!lies_within(ph.p_offset, ph.p_filesz, size))
      return feature_walk::bad_note_segment;
    if (ph.p_align != 0 && (ph.p_align & (ph.p_align - 1)) != 0)
      return feature_walk::bad_note_segment;
    // No alignment constraint: notes are still laid out in 4-byte units.
    uint64_t unit = ph.p_align == 0 ? 4 : ph.p_align;
    feature_walk r = update_in_segment(change, source, ph.p_offset, ph.p_filesz, unit);
    if (r != feature_walk::not_found)
      return r;
  }
  return feature_walk::not_found;
}

// A whole file image in memory.
struct image_source {
  unsigned char *image;

  status read(uint64_t offset, size_t length, unsigned char *out) const
  {
    memcpy(out, image + offset, length);
    return status::ok;
  }
  status write(uint64_t offset, const unsigned char *bytes, size_t length) const
  {
    memcpy(image + offset, bytes, length);
    return status::ok;
  }
  void found(uint32_t, uint32_t) const {}
};

// The file behind a stream, read in pieces of piece_size bytes at most:
// what the walk asks for is served from the piece in hand, or a new piece
// is read where it starts. The mask goes through the stream's checked
// write. A read or write that fails, or a read that finds the file
// shorter than it was, keeps its error number for the message.
class file_source {
public:
  static constexpr size_t piece_size = 64 * 1024;

  file_source(file_stream &stream, uint64_t file_size, write_policy writes)
      : stream_(stream), file_size_(file_size), writes_(writes)
  {
  }

  status read(uint64_t offset, size_t length, unsigned char *out)
  {
    if (!(offset >= piece_offset_ && offset - piece_offset_ <= piece_length_ &&
          length <= piece_length_ - (offset - piece_offset_))) {
      uint64_t wanted = file_size_ - offset < piece_size ? file_size_ - offset : piece_size;
      piece_length_ = 0;
      auto read = stream_.read_at(static_cast<int64_t>(offset), {piece_, static_cast<size_t>(wanted)});
      if (!read) {
        error = read.error();
        return status::failed;
      }
      size_t got = *read;
      piece_offset_ = offset;
      piece_length_ = got;
      if (got < length) {
        error = ENODATA;  // the file shrank since its size was taken
        return status::failed;
      }
    }
    memcpy(out, piece_ + (offset - piece_offset_), length);
    return status::ok;
  }

  status write(uint64_t offset, const unsigned char *bytes, size_t length)
  {
    if (writes_ == write_policy::check_only)
      return status::ok;
    sys_result written = stream_.seek(static_cast<int64_t>(offset));
    if (written)
      written = stream_.write({bytes, length});
    if (!written) {
      error = written.error();
      return status::failed;
    }
    return status::ok;
  }

  void found(uint32_t old_value, uint32_t new_value)
  {
    before = old_value;
    after = new_value;
  }

  uint32_t before = 0;
  uint32_t after = 0;
  int error = 0;  // of the read or write that failed

private:
  file_stream &stream_;
  uint64_t file_size_;
  write_policy writes_;
  uint64_t piece_offset_ = 0;
  size_t piece_length_ = 0;
  unsigned char piece_[piece_size];
};

}  // namespace

feature_walk update_x86_features_in_image(unsigned char *image, size_t size, const elf_file_header &header,
                                          uint32_t enable, uint32_t disable)
{
  image_source source{image};
  return update_x86_features(source, size, header, enable, disable);
}

feature_edit update_x86_feature_property(const edit_context &context, const char *path, file_stream &stream,
                                         const elf_file_header &header)
{
  const edit_request &request = context.request;
  feature_edit result;
  if (header.e_machine != EM_386 && header.e_machine != EM_X86_64) {
    if (request.unmatched == unmatched_policy::fail)
      error(context.sink, "%s: Not an i386 nor x86-64 ELF file\n", path);
    result.done = status::ok;
    return result;
  }

  expected<int64_t, int> file_size = stream.size();
  if (!file_size) {
    error(context.sink, "%s: stat () failed\n", path);
    return result;
  }

  uint64_t size = static_cast<uint64_t>(*file_size < 0 ? 0 : *file_size);
  file_source source(stream, size, request.writes);
  switch (update_x86_features(source, size, header, request.enable_features, request.disable_features)) {
  case feature_walk::bad_program_headers:
    error(context.sink, "%s: Invalid program header table\n", path);
    return result;
  case feature_walk::bad_note_segment:
    error(context.sink, "%s: Invalid PT_NOTE segment\n", path);
    return result;
  case feature_walk::unreadable_program_headers:
    error(context.sink, "%s: Failed to read program headers: %s\n", path, system_error_text(source.error).c_str());
    return result;
  case feature_walk::unreadable_note:
    error(context.sink, "%s: Failed to read PT_NOTE segment: %s\n", path, system_error_text(source.error).c_str());
    return result;
  case feature_walk::unwritable_mask:
    error(context.sink, "%s: Failed to update x86 feature property: %s\n", path, system_error_text(source.error).c_str());
    return result;
  case feature_walk::updated:
    result.state = feature_state::found;
    result.before = source.before;
    result.after = source.after;
    break;
  case feature_walk::not_found:
    result.state = feature_state::absent;
    break;
  }
  result.done = status::ok;
  return result;
}

}  // namespace hexquill
