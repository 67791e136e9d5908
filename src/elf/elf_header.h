// The ELF file header: what it says, and the plan that checks it against a
// request's input conditions and rewrites machine, type, OSABI and ABI
// version. The plan is made from the header's bytes alone; reading,
// writing and messages are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>

#include "elf/field_access.h"
#include "elf/machines.h"
#include "support/extent.h"
#include "support/field_change.h"
#include "support/result.h"

namespace hexquill {

// Offsets into e_ident and the header image.
constexpr unsigned EI_CLASS = 4;
constexpr unsigned EI_DATA = 5;
constexpr unsigned EI_VERSION = 6;
constexpr unsigned EI_OSABI = 7;
constexpr unsigned EI_ABIVERSION = 8;

constexpr unsigned ELFCLASS32 = 1;
constexpr unsigned ELFCLASS64 = 2;
constexpr unsigned ELFDATA2MSB = 2;
constexpr unsigned EV_CURRENT = 1;
constexpr unsigned ET_NONE = 0;
constexpr unsigned ET_REL = 1;
constexpr unsigned ET_EXEC = 2;
constexpr unsigned ET_DYN = 3;
constexpr unsigned ET_CORE = 4;

constexpr unsigned elf_ident_size = 16;
constexpr unsigned elf32_header_size = 52;
constexpr unsigned elf64_header_size = 64;

// The ELF class (1 or 2) a machine needs; nothing when either will do.
constexpr std::optional<int32_t> class_for_machine(int32_t machine)
{
  if (machine == EM_386 || machine == EM_IAMCU)
    return ELFCLASS32;
  if (machine == EM_L1OM || machine == EM_K1OM)
    return ELFCLASS64;
  return std::nullopt;
}

// What one object's header says, as read (never the values written to it),
// every value zero-extended; the fields nothing here looks at are left out.
struct elf_file_header {
  unsigned char e_ident[elf_ident_size];
  byte_order order;  // from EI_DATA: 2 is big-endian, anything else little
  uint64_t e_phoff;
  uint64_t e_shoff;
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_phentsize;
  uint32_t e_phnum;
  uint32_t e_shentsize;
  uint32_t e_shnum;
  uint32_t e_shstrndx;

  bool is_64bit() const { return e_ident[EI_CLASS] == ELFCLASS64; }
};

// The four fields this tool edits, each zero-extended.
struct header_fields {
  uint16_t machine = 0;
  uint16_t type = 0;
  uint8_t osabi = 0;
  uint8_t abiversion = 0;

  bool operator==(const header_fields &) const = default;
};

header_fields fields_of(const elf_file_header &header);

// The same four, in the same order, which the reports keep too.
enum class header_field : unsigned char { machine, type, osabi, abiversion };

// Where each lies in the header, the same in both classes.
inline constexpr extent header_field_places[] = {{18, 2}, {16, 2}, {EI_OSABI, 1}, {EI_ABIVERSION, 1}};

constexpr extent place_of(header_field field)
{
  return header_field_places[static_cast<size_t>(field)];
}

inline constexpr size_t header_field_count = std::size(header_field_places);

// The record's name for each: the ELF header part, in this order.
constexpr field_id field_of(header_field field)
{
  return {field_part::elf_header, static_cast<unsigned char>(field)};
}

// The header part of a request: an input condition not given matches
// every object, and an output value not given leaves its field alone.
struct header_change {
  std::optional<int32_t> input_machine;
  std::optional<int32_t> output_machine;
  std::optional<int32_t> input_type;
  std::optional<int32_t> output_type;
  std::optional<int32_t> input_osabi;
  std::optional<int32_t> output_osabi;
  std::optional<int32_t> input_abiversion;
  std::optional<int32_t> output_abiversion;

  bool operator==(const header_change &) const = default;
};

// The bytes a header edit writes: image[first..last] go to the same
// offsets from the header's start. Nothing to write when unchanged.
struct header_plan {
  elf_file_header header;  // as read
  header_fields before;    // the four fields as read
  header_fields after;     // as the plan leaves them
  bool changes = false;
  size_t first = 0;
  size_t last = 0;
  unsigned char image[elf64_header_size];
  // How many of the four fields differ: the changes appended to the
  // caller's record, in the order of header_field.
  size_t field_count = 0;

  std::span<const unsigned char> written_bytes() const { return {image + first, last - first + 1}; }
};

// Why no plan: the first condition the header fails, in the order they are
// checked.
enum class header_failure : unsigned char {
  not_elf,             // no ELF magic: not an ELF object at all
  truncated,           // magic, but no whole header of a known class
  unsupported_version, // EI_VERSION is not 1
  input_class,         // the class --input-mach (or the object's machine) needs
  output_class,        // the class --output-mach needs
  input_machine,
  input_type,
  input_osabi,
  input_abiversion,
};

struct header_fault {
  header_failure what = header_failure::truncated;
  int object_value = 0;  // for the version and the input conditions
  int option_value = 0;
  // The four fields as read, once the whole header was: for the version
  // and the input conditions, not for what lacks the magic or is cut short.
  std::optional<header_fields> read = std::nullopt;
};

// How many header bytes a caller needs after the first 16 (the identity),
// which it reads first: the rest of the header of that class, or 0 when the
// identity already fails.
size_t header_size_for(std::span<const unsigned char> ident);

// Plans the change for the header bytes that were read (all of them, up to
// the header's size) into plan, the caller's, and appends a change for each
// field that differs to record, placed from the header's start; the fault
// that stops it, when one does (plan then means nothing). An object already
// as the request wants plans no change, even when an input condition would
// fail: a repeated run is a no-op.
std::optional<header_fault> plan_header_edit(std::span<const unsigned char> bytes, const header_change &change,
                                             header_plan &plan, change_list &record);

}  // namespace hexquill
