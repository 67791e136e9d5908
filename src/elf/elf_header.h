// The ELF file header: check it against the input conditions and rewrite
// machine, type, OSABI and ABI version in place.
#pragma once

#include <cstdint>

#include "support/file_stream.h"

namespace hexquill {

// Offsets into e_ident and the header image; the fields this tool changes
// sit at the same offsets in both classes.
constexpr unsigned EI_CLASS = 4;
constexpr unsigned EI_DATA = 5;
constexpr unsigned EI_VERSION = 6;
constexpr unsigned EI_OSABI = 7;
constexpr unsigned EI_ABIVERSION = 8;
constexpr unsigned header_type_offset = 16;
constexpr unsigned header_machine_offset = 18;

constexpr unsigned ELFCLASS32 = 1;
constexpr unsigned ELFCLASS64 = 2;
constexpr unsigned ELFDATA2MSB = 2;
constexpr unsigned ET_EXEC = 2;
constexpr unsigned ET_DYN = 3;
constexpr unsigned EM_386 = 3;
constexpr unsigned EM_X86_64 = 62;

constexpr unsigned elf32_header_size = 52;
constexpr unsigned elf64_header_size = 64;

// The header as read, every value zero-extended.
struct elf_file_header {
  unsigned char e_ident[16];
  uint64_t e_entry;
  uint64_t e_phoff;
  uint64_t e_shoff;
  uint64_t e_version;
  uint64_t e_flags;
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_ehsize;
  uint32_t e_phentsize;
  uint32_t e_phnum;
  uint32_t e_shentsize;
  uint32_t e_shnum;
  uint32_t e_shstrndx;
};

// The last object's header as read (never the values written to it).
extern elf_file_header file_header;
// Byte images of the last object's header, one per class.
extern unsigned char raw_header32[elf32_header_size];
extern unsigned char raw_header64[elf64_header_size];

// Checks the ELF header at the stream's position and writes it back with
// the requested fields. name starts every message. 0 on success (or when
// nothing needed writing), 1 after a message.
int rewrite_elf_header(const char *name, file_stream *stream);

}  // namespace hexquill
