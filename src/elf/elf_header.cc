// The ELF file header is 52 bytes in 32-bit objects and 64 in 64-bit ones.
// The fields this tool rewrites (EI_OSABI, EI_ABIVERSION, e_type,
// e_machine) lie at the same offsets in both; every multi-byte field is in
// the byte order EI_DATA names. The header is read once into a byte image,
// decoded, checked, patched and written back whole.
#include "elf/elf_header.h"

#include <cerrno>
#include <cstring>

#include "elf/field_access.h"
#include "support/diag.h"
#include "support/option_state.h"

namespace hexquill {

elf_file_header file_header;
unsigned char raw_header32[elf32_header_size];
unsigned char raw_header64[elf64_header_size];

namespace {

const unsigned char elf_magic[4] = {0x7f, 'E', 'L', 'F'};

// Fields after e_ident, in file order; the three address-sized ones are 4
// or 8 bytes wide depending on the class.
void decode_header(const unsigned char *image, bool is64)
{
  unsigned word = is64 ? 8 : 4;
  unsigned at = 16;
  auto next = [&](unsigned width) {
    uint64_t value = read_field(image + at, width);
    at += width;
    return value;
  };
  file_header.e_type = static_cast<uint16_t>(next(2));
  file_header.e_machine = static_cast<uint16_t>(next(2));
  file_header.e_version = next(4);
  file_header.e_entry = next(word);
  file_header.e_phoff = next(word);
  file_header.e_shoff = next(word);
  file_header.e_flags = next(4);
  file_header.e_ehsize = static_cast<uint32_t>(next(2));
  file_header.e_phentsize = static_cast<uint32_t>(next(2));
  file_header.e_phnum = static_cast<uint32_t>(next(2));
  file_header.e_shentsize = static_cast<uint32_t>(next(2));
  file_header.e_shnum = static_cast<uint32_t>(next(2));
  file_header.e_shstrndx = static_cast<uint32_t>(next(2));
}

// True when every output field that was asked for already holds.
bool other_outputs_hold()
{
  const unsigned char *ident = file_header.e_ident;
  return (output_type == -1 || static_cast<uint16_t>(output_type) == file_header.e_type) &&
         (output_osabi == -1 || static_cast<uint8_t>(output_osabi) == ident[EI_OSABI]) &&
         (output_abiversion == -1 || static_cast<uint8_t>(output_abiversion) == ident[EI_ABIVERSION]);
}

// The first input or class condition the object fails, reported; 1, else 0.
int check_conditions(const char *name)
{
  const unsigned char *ident = file_header.e_ident;
  // Without --input-mach each object is held to the class its own machine
  // needs, so the verdict on a file never depends on the files before it.
  int32_t wanted_class = input_class != -1 ? input_class : class_for_machine(file_header.e_machine);
  struct condition {
    bool holds;
    const char *message;
    int object_value;
    int option_value;
  };
  const condition conditions[] = {
      {wanted_class == 3 || wanted_class == ident[EI_CLASS], "%s: Unmatched input EI_CLASS: %d is not %d\n",
       ident[EI_CLASS], wanted_class},
      {output_class == 3 || output_class == ident[EI_CLASS], "%s: Unmatched output EI_CLASS: %d is not %d\n",
       ident[EI_CLASS], output_class},
      {input_machine == -1 || input_machine == file_header.e_machine, "%s: Unmatched e_machine: %d is not %d\n",
       file_header.e_machine, input_machine},
      {input_type == -1 || input_type == file_header.e_type, "%s: Unmatched e_type: %d is not %d\n",
       file_header.e_type, input_type},
      {input_osabi == -1 || input_osabi == ident[EI_OSABI], "%s: Unmatched EI_OSABI: %d is not %d\n",
       ident[EI_OSABI], input_osabi},
      {input_abiversion == -1 || input_abiversion == ident[EI_ABIVERSION],
       "%s: Unmatched EI_ABIVERSION: %d is not %d\n", ident[EI_ABIVERSION], input_abiversion},
  };
  for (const condition &c : conditions) {
    if (!c.holds) {
      error(c.message, name, c.object_value, c.option_value);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int rewrite_elf_header(const char *name, file_stream *stream)
{
  int64_t start = stream_tell(stream);
  unsigned char *ident = file_header.e_ident;
  if (stream_read(stream, ident, 16) != 16 || memcmp(ident, elf_magic, 4) != 0) {
    error("%s: Failed to read ELF header\n", name);
    return 1;
  }

  if (ident[EI_DATA] == ELFDATA2MSB) {
    read_field = read_field_be;
    write_field = write_field_be;
  } else {
    read_field = read_field_le;
    write_field = write_field_le;
  }

  bool is64;
  if (ident[EI_CLASS] == ELFCLASS32)
    is64 = false;
  else if (ident[EI_CLASS] == ELFCLASS64)
    is64 = true;
  else {
    error("%s: Failed to read ELF header\n", name);
    return 1;
  }
  unsigned char *image = is64 ? raw_header64 : raw_header32;
  size_t size = is64 ? elf64_header_size : elf32_header_size;
  if (stream_read(stream, image + 16, size - 16) != size - 16) {
    error("%s: Failed to read ELF header\n", name);
    return 1;
  }
  decode_header(image, is64);
  memcpy(image, ident, 16);

  // Without the seek back the header would land past the one it belongs to.
  if (!stream_seek(stream, start)) {
    error("%s: Failed to seek to ELF header\n", name);
    return 1;
  }

  if (ident[EI_VERSION] != 1) {
    error("%s: Unsupported EI_VERSION: %d is not %d\n", name, ident[EI_VERSION], 1);
    return 1;
  }

  // Already converted: leave the object alone, so that a repeated run is a
  // no-op. Only when nothing else asked for is still missing, though.
  if (output_machine == file_header.e_machine && other_outputs_hold())
    return 0;

  if (check_conditions(name) != 0)
    return 1;

  unsigned char before[elf64_header_size];
  memcpy(before, image, size);

  if (output_machine != -1)
    write_field(image + header_machine_offset, static_cast<uint64_t>(output_machine), 2);
  if (output_type != -1)
    write_field(image + header_type_offset, static_cast<uint64_t>(output_type), 2);
  if (output_osabi != -1)
    image[EI_OSABI] = static_cast<unsigned char>(output_osabi);
  if (output_abiversion != -1)
    image[EI_ABIVERSION] = static_cast<unsigned char>(output_abiversion);

  // Rewriting the same bytes would still move the file's modification time
  // and wake up every build step that depends on it.
  if (memcmp(before, image, size) == 0)
    return 0;

  if (!stream_write(stream, image, size)) {
    error("%s: Failed to update ELF header: %s\n", name, strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace hexquill
