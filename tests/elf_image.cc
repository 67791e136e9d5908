/*
 * Builds ELF bytes for the tests, passing multi-byte fields through put_word in the order the
 * builder's big flag gives. Notes are appended to a run of their own, whose bytes place() can then
 * copy into an image; the builders return themselves so that calls chain. file_header() writes the
 * image's current fields as bytes and header() returns them decoded, so fields must be set before
 * either call. write_crafted() goes another way: it describes the file in YAML and has yaml2obj
 * produce it.
 */
#include "elf_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "harness.h"

namespace hqtest {

void put_word(bytes &b, uint64_t at, uint64_t value, unsigned width, bool big)
{
  // Only ever grows, so pieces may be written in any order; a gap before at is filled with zeros.
  if (b.size() < at + width)
    b.resize(at + width);
  // With width 2, 0x3e is written as 00 3e when big and 3e 00 otherwise. Value bits beyond width
  // are dropped, and width may be at most 8.
  for (unsigned i = 0; i < width; ++i)
    b[at + i] = static_cast<unsigned char>(value >> (8 * (big ? width - 1 - i : i)));
}

uint64_t word_at(const bytes &b, uint64_t at, unsigned width, bool big)
{
  uint64_t v = 0;
  // Bytes are taken most significant first in either order; for a little-endian pair that is at +
  // 1, then at. Reading past the end throws, through b.at.
  for (unsigned i = 0; i < width; ++i)
    v = v << 8 | b.at(at + (big ? i : width - 1 - i));
  return v;
}

note_bytes &note_bytes::u32(uint32_t v)
{
  put_word(data, data.size(), v, 4, big);
  return *this;
}

note_bytes &note_bytes::raw(const char *text, size_t size)
{
  data.insert(data.end(), text, text + size);
  return *this;
}

note_bytes &note_bytes::raw(const bytes &more)
{
  data.insert(data.end(), more.begin(), more.end());
  return *this;
}

note_bytes &note_bytes::zeros(size_t count)
{
  data.insert(data.end(), count, 0);
  return *this;
}

note_bytes &note_bytes::pad(unsigned unit)
{
  // Alignment counts from the start of this run, not from where it is later placed. unit must not
  // be 0.
  while (data.size() % unit != 0)
    data.push_back(0);
  return *this;
}

note_bytes &note_bytes::property_note(const std::vector<note_property> &properties, unsigned unit,
                                      const char *owner, uint32_t descsz)
{
  bytes desc;
  for (const note_property &p : properties) {
    size_t at = desc.size();
    put_word(desc, at, p.type, 4, big);
    put_word(desc, at + 4, p.size, 4, big);
    put_word(desc, at + 8, p.value, 4, big);
    // A 4-byte property takes 12 bytes with unit 4 and 16 with unit 8. With size 0 the sum is 8,
    // and the minimum of 12 keeps the value already written.
    size_t padded = 8 + ((p.size + unit - 1) / unit) * unit;
    desc.resize(at + std::max<size_t>(padded, 12));
  }
  // Built apart so that pad() measures from this note's start, whatever the run already holds.
  note_bytes n;
  n.big = big;
  // The name size is fixed at 4, so owner must have 4 readable bytes; "GNU" supplies its
  // terminating zero as the fourth. A nonzero descsz can contradict the real descriptor size on
  // purpose.
  n.u32(4).u32(descsz != 0 ? descsz : static_cast<uint32_t>(desc.size())).u32(5).raw(owner, 4).pad(unit);
  return raw(n.data).raw(desc);
}

note_bytes &note_bytes::feature_note(uint32_t mask, unsigned unit, const char *owner)
{
  return property_note({{0xc0000002, 4, mask}}, unit, owner);
}

elf_image::elf_image(bool is64_, bool big_)
    : is64(is64_), big(big_), elf_class(is64_ ? 2 : 1), data_encoding(big_ ? 2 : 1)
{
}

elf_image &elf_image::file_header()
{
  if (data.size() < file_header_size())
    data.resize(file_header_size());
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', elf_class, data_encoding, version, osabi, abiversion};
  std::copy(std::begin(ident), std::end(ident), data.begin());
  put_word(data, 16, type, 2, big);
  put_word(data, 18, machine, 2, big);
  return *this;
}

elf_image &elf_image::segment(uint64_t at, const segment_entry &e)
{
  if (data.size() < at + segment_size())
    data.resize(at + segment_size());
  unsigned w = is64 ? 8 : 4;
  put_word(data, at, e.type, 4, big);
  // The flags follow the type in a 64-bit entry but come near the end of a 32-bit one, so the
  // fields after them shift too.
  put_word(data, at + (is64 ? 4 : 24), e.flags, 4, big);
  put_word(data, at + (is64 ? 8 : 4), e.offset, w, big);
  put_word(data, at + (is64 ? 32 : 16), e.file_size, w, big);
  put_word(data, at + (is64 ? 48 : 28), e.align, w, big);
  return *this;
}

elf_image &elf_image::section(uint64_t at, const section_entry &e)
{
  if (data.size() < at + section_size())
    data.resize(at + section_size());
  unsigned w = is64 ? 8 : 4;
  put_word(data, at, e.name, 4, big);
  put_word(data, at + 4, e.type, 4, big);
  put_word(data, at + 8, e.flags, w, big);
  put_word(data, at + (is64 ? 24 : 16), e.offset, w, big);
  put_word(data, at + (is64 ? 32 : 20), e.size, w, big);
  put_word(data, at + (is64 ? 40 : 24), e.link, 4, big);
  put_word(data, at + (is64 ? 48 : 32), e.align, w, big);
  return *this;
}

elf_image &elf_image::place(uint64_t at, const bytes &piece)
{
  if (data.size() < at + piece.size())
    data.resize(at + piece.size());
  std::copy(piece.begin(), piece.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
  return *this;
}

elf_image &elf_image::word(uint64_t at, uint64_t value, unsigned width)
{
  put_word(data, at, value, width, big);
  return *this;
}

hexquill::elf_file_header elf_image::header() const
{
  hexquill::elf_file_header h{};
  // The class is passed on raw, while the byte order comes from big and not from data_encoding.
  h.e_ident[hexquill::EI_CLASS] = elf_class;
  h.order = big ? hexquill::byte_order::big : hexquill::byte_order::little;
  h.e_type = type;
  h.e_machine = machine;
  h.e_phoff = phoff;
  h.e_phnum = phnum;
  h.e_phentsize = phentsize;
  h.e_shoff = shoff;
  h.e_shnum = shnum;
  h.e_shentsize = shentsize;
  h.e_shstrndx = shstrndx;
  return h;
}

namespace {

std::string hex(const bytes &data)
{
  std::string out;
  char buffer[3];
  for (unsigned char b : data) {
    snprintf(buffer, sizeof buffer, "%02x", b);
    out += buffer;
  }
  return out;
}

}  // namespace

void write_crafted(const crafted_elf &c, const std::string &path)
{
  std::string yaml = "--- !ELF\nFileHeader:\n";
  yaml += "  Class: ELFCLASS" + std::to_string(c.bits) + "\n";
  yaml += std::string("  Data: ") + (c.big ? "ELFDATA2MSB" : "ELFDATA2LSB") + "\n";
  // The extras are pasted in as they are, so each must bring its own indentation and final
  // newline.
  yaml += "  Type: " + c.type + "\n  Machine: " + c.machine + "\n" + c.header_extra;
  yaml += "ProgramHeaders:\n" + c.before_note;
  yaml += "  - Type: PT_NOTE\n    FirstSec: .note.a\n    LastSec: .note.a\n";
  yaml += "    Align: " + c.align + "\n" + c.note_extra + c.after_note;
  yaml += "Sections:\n  - Name: .note.a\n    Type: SHT_NOTE\n    Flags: [ SHF_ALLOC ]\n";
  yaml += "    Offset: 0x200\n    Content: \"" + hex(c.content) + "\"\n";
  std::string yaml_path = path + ".yaml";
  write_text(yaml_path, yaml);
  // A failed assertion returns from this function only, leaving the YAML file in place; the caller
  // carries on.
  ASSERT_TRUE(shell(llvm_tool("yaml2obj") + " '" + yaml_path + "' -o '" + path + "'")) << yaml;
  unlink(yaml_path.c_str());
}

}  // namespace hqtest
