// ELF images built by hand for the tests: words in either byte order,
// notes, and an image laid out piece by piece at chosen offsets. Written
// here from the format's layout, not with the tool's own readers and
// writers, so that a fault there cannot hide itself in a fixture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "elf/elf_header.h"

namespace hqtest {

using bytes = std::vector<unsigned char>;

// A width-byte word at offset at, most significant byte first when big.
// put_word grows b to hold it; word_at reads only what b holds.
void put_word(bytes &b, uint64_t at, uint64_t value, unsigned width, bool big = false);
uint64_t word_at(const bytes &b, uint64_t at, unsigned width, bool big = false);

// One property of a program-property note: its type, its data size, and a
// 4-byte value at the start of its data.
struct note_property {
  uint32_t type;
  uint32_t size;
  uint32_t value;
};

// A run of notes built word by word in one byte order.
struct note_bytes {
  bool big = false;
  bytes data;

  note_bytes &u32(uint32_t v);
  note_bytes &raw(const char *text, size_t size);
  note_bytes &raw(const bytes &more);
  note_bytes &zeros(size_t count);
  // Zeros up to the next multiple of unit.
  note_bytes &pad(unsigned unit);
  // A program-property note: the owner's 4 bytes, then each property's
  // header and value with its data padded to unit (never fewer than the 4
  // value bytes). n_descsz is the descriptor's size unless descsz is given.
  note_bytes &property_note(const std::vector<note_property> &properties, unsigned unit,
                            const char *owner = "GNU", uint32_t descsz = 0);
  // A program-property note holding only the x86 feature-1 property.
  note_bytes &feature_note(uint32_t mask, unsigned unit, const char *owner = "GNU");
};

inline note_bytes notes(bool big = false)
{
  note_bytes n;
  n.big = big;
  return n;
}

// A program header entry: the fields the tests set, the others zero.
struct segment_entry {
  uint32_t type = 0;
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t file_size = 0;
  uint64_t align = 0;
};

// A section header entry: the fields the tests set, the others zero.
struct section_entry {
  uint32_t name = 0;
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
  uint64_t align = 0;
};

// An image of one class and byte order. Each piece is written where it is
// told, the image growing to hold it; every byte not written stays zero,
// so an image without file_header() has none (a planner's test hands the
// planner the header itself, from header()).
struct elf_image {
  elf_image(bool is64, bool big);

  bool is64;
  bool big;
  // The identification bytes and header fields, as file_header() writes
  // them (elf_class and data_encoding may hold any value; the words are in
  // the order big gives) and as header() gives them.
  unsigned char elf_class;
  unsigned char data_encoding;
  unsigned char version = 1;
  unsigned char osabi = 0;
  unsigned char abiversion = 0;
  uint16_t type = 0;
  uint16_t machine = 0;
  // Where the tables are, for header() only.
  uint64_t phoff = 0;
  uint32_t phnum = 0;
  uint32_t phentsize = 0;
  uint64_t shoff = 0;
  uint32_t shnum = 0;
  uint32_t shentsize = 0;
  uint32_t shstrndx = 0;

  bytes data;

  uint64_t segment_size() const { return is64 ? 56 : 32; }
  uint64_t section_size() const { return is64 ? 64 : 40; }
  uint64_t file_header_size() const { return is64 ? 64 : 52; }

  // The file header at offset 0: identification, e_type and e_machine.
  elf_image &file_header();
  // Whole entries at at, the image growing to the entry's end.
  elf_image &segment(uint64_t at, const segment_entry &e);
  elf_image &section(uint64_t at, const section_entry &e);
  elf_image &place(uint64_t at, const bytes &piece);
  elf_image &word(uint64_t at, uint64_t value, unsigned width);

  // The decoded header a planner is given: class, byte order, type,
  // machine and the tables' places; the rest zero.
  hexquill::elf_file_header header() const;
};

// An executable file with one PT_NOTE segment over one note section whose
// bytes lie at file offset 0x200, written by `yaml2obj` from this
// description: the strings are its keywords and values, the extras whole
// lines of its input.
struct crafted_elf {
  int bits = 64;
  bool big = false;
  std::string machine = "EM_X86_64";
  std::string type = "ET_EXEC";
  std::string align = "8";
  bytes content;
  std::string note_extra;      // more keys of the note segment's entry
  std::string header_extra;    // more keys of the file header
  std::string before_note;     // program header entries ahead of the note segment
  std::string after_note;      // and after it
};

void write_crafted(const crafted_elf &c, const std::string &path);

}  // namespace hqtest
