// The ELF file header: check it against the input conditions and rewrite
// machine, type, OSABI and ABI version in place.
#pragma once

#include <cstdint>

#include "elf/field_access.h"
#include "elf/machines.h"
#include "support/edit_context.h"
#include "support/file_stream.h"
#include "support/object_outcome.h"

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

constexpr unsigned elf32_header_size = 52;
constexpr unsigned elf64_header_size = 64;

// What one object's header says, as read (never the values written to it),
// every value zero-extended.
struct elf_file_header {
  unsigned char e_ident[16];
  byte_order order;  // from EI_DATA: 2 is big-endian, anything else little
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

  bool is_64bit() const { return e_ident[EI_CLASS] == ELFCLASS64; }
};

// The fields this tool edits, as the header holds them.
header_fields fields_of(const elf_file_header &header);

struct header_edit {
  object_verdict verdict;  // failed after a message
  elf_file_header header;  // as read; meaningful unless failed
  header_fields after;     // as written, or as --check would write them
};

// Checks the ELF header at the stream's position and writes back the bytes
// that the requested fields change, from the first to the last that
// differs; nothing when none does, or when the request only checks. limit
// is how many bytes the object has from there (an archive member's size): a
// header that does not fit is not read. An object that fails an input test
// is reported, or passed over when the request says so. name starts every
// message.
header_edit rewrite_elf_header(const edit_context &context, const char *name, file_stream &stream,
                               uint64_t limit = UINT64_MAX);

}  // namespace hexquill
