// The ELF file header is 52 bytes in 32-bit objects and 64 in 64-bit ones.
// The fields this tool rewrites (EI_OSABI, EI_ABIVERSION, e_type,
// e_machine) lie at the same offsets in both; every multi-byte field is in
// the byte order EI_DATA names. The header is read once into a byte image,
// decoded, checked and patched; only the span of bytes that changed is
// written, so a write cut short leaves nothing else touched.
#include "elf/elf_header.h"

#include <cstdint>
#include <cstring>

namespace hexquill {

namespace {

const unsigned char elf_magic[4] = {0x7f, 'E', 'L', 'F'};

unsigned char *field_at(unsigned char *image, header_field field)
{
  return image + place_of(field).offset;
}

bool has_magic(std::span<const unsigned char> bytes)
{
  return bytes.size() >= 4 && memcmp(bytes.data(), elf_magic, 4) == 0;
}

// True when every output field that was asked for already holds.
bool other_outputs_hold(const header_change &change, const elf_file_header &header)
{
  const unsigned char *ident = header.e_ident;
  return (!change.output_type || static_cast<uint16_t>(*change.output_type) == header.e_type) &&
         (!change.output_osabi || static_cast<uint8_t>(*change.output_osabi) == ident[EI_OSABI]) &&
         (!change.output_abiversion || static_cast<uint8_t>(*change.output_abiversion) == ident[EI_ABIVERSION]);
}

// The first input or class condition the object fails.
std::optional<header_fault> failed_condition(const header_change &change, const elf_file_header &header)
{
  const unsigned char *ident = header.e_ident;
  // Without --input-mach each object is held to the class its own machine
  // needs, so the verdict on a file never depends on the files before it.
  std::optional<int32_t> wanted_class = class_for_machine(change.input_machine.value_or(header.e_machine));
  std::optional<int32_t> produced_class =
      change.output_machine ? class_for_machine(*change.output_machine) : std::nullopt;
  // In this order; checked one by one, as every object passes through here.
  auto unmet = [](const std::optional<int32_t> &option, int object_value) {
    return option && *option != object_value;
  };
  if (unmet(wanted_class, ident[EI_CLASS]))
    return header_fault{header_failure::input_class, ident[EI_CLASS], *wanted_class};
  if (unmet(produced_class, ident[EI_CLASS]))
    return header_fault{header_failure::output_class, ident[EI_CLASS], *produced_class};
  if (unmet(change.input_machine, header.e_machine))
    return header_fault{header_failure::input_machine, header.e_machine, *change.input_machine};
  if (unmet(change.input_type, header.e_type))
    return header_fault{header_failure::input_type, header.e_type, *change.input_type};
  if (unmet(change.input_osabi, ident[EI_OSABI]))
    return header_fault{header_failure::input_osabi, ident[EI_OSABI], *change.input_osabi};
  if (unmet(change.input_abiversion, ident[EI_ABIVERSION]))
    return header_fault{header_failure::input_abiversion, ident[EI_ABIVERSION], *change.input_abiversion};
  return std::nullopt;
}

// Fields after e_ident, in file order; the three address-sized ones are 4
// or 8 bytes wide depending on the class.
elf_file_header decode_elf_header(const unsigned char *image)
{
  elf_file_header header{};
  memcpy(header.e_ident, image, sizeof header.e_ident);
  header.order = image[EI_DATA] == ELFDATA2MSB ? byte_order::big : byte_order::little;
  unsigned word = header.is_64bit() ? 8 : 4;
  unsigned at = elf_ident_size;
  auto next = [&](unsigned width) {
    uint64_t value = read_field(header.order, image + at, width);
    at += width;
    return value;
  };
  header.e_type = static_cast<uint16_t>(next(2));
  header.e_machine = static_cast<uint16_t>(next(2));
  at += 4 + word;  // e_version, e_entry
  header.e_phoff = next(word);
  header.e_shoff = next(word);
  at += 4 + 2;  // e_flags, e_ehsize
  header.e_phentsize = static_cast<uint32_t>(next(2));
  header.e_phnum = static_cast<uint32_t>(next(2));
  header.e_shentsize = static_cast<uint32_t>(next(2));
  header.e_shnum = static_cast<uint32_t>(next(2));
  header.e_shstrndx = static_cast<uint32_t>(next(2));
  return header;
}

}  // namespace

header_fields fields_of(const elf_file_header &header)
{
  return {header.e_machine, header.e_type, header.e_ident[EI_OSABI], header.e_ident[EI_ABIVERSION]};
}

size_t header_size_for(std::span<const unsigned char> ident)
{
  if (ident.size() < elf_ident_size || !has_magic(ident))
    return 0;
  if (ident[EI_CLASS] == ELFCLASS32)
    return elf32_header_size;
  return ident[EI_CLASS] == ELFCLASS64 ? elf64_header_size : 0;
}

namespace {

uint64_t field_value(const header_fields &fields, header_field field)
{
  switch (field) {
  case header_field::machine: return fields.machine;
  case header_field::type: return fields.type;
  case header_field::osabi: return fields.osabi;
  case header_field::abiversion: return fields.abiversion;
  }
  return 0;
}

// The fields whose bytes the plan changes, with the bytes as read and as
// planned, appended to record; and the run of bytes from the first that
// differs to the last. Only these four fields are ever patched, so no other
// byte can differ.
void record_fields(header_plan &plan, const header_fields &before, std::span<const unsigned char> bytes,
                   change_list &record)
{
  size_t first = SIZE_MAX, last = 0;
  for (header_field field : {header_field::machine, header_field::type, header_field::osabi, header_field::abiversion}) {
    // A field's bytes differ exactly when its value does.
    uint64_t old_value = field_value(before, field);
    uint64_t new_value = field_value(plan.after, field);
    if (old_value == new_value)
      continue;
    extent place = place_of(field);
    for (size_t at = place.offset; at < place.offset + place.size; ++at)
      if (plan.image[at] != bytes[at]) {
        first = at < first ? at : first;
        last = at > last ? at : last;
      }
    // Filled where it lies in the list. Four fields at most: a list too
    // full for them takes none.
    field_change *change = record.next_slot();
    if (change == nullptr)
      continue;
    *change = {field_of(field), place, old_value, new_value, field_bytes::of(bytes.subspan(place.offset, place.size)),
               field_bytes::of({plan.image + place.offset, place.size})};
    ++plan.field_count;
  }
  if (first == SIZE_MAX)
    return;
  plan.changes = true;
  plan.first = first;
  plan.last = last;
}

}  // namespace

std::optional<header_fault> plan_header_edit(std::span<const unsigned char> bytes, const header_change &change,
                                             header_plan &plan, change_list &record)
{
  // Without the magic it is no ELF object at all (a script, bitcode, an
  // empty file); with it, a damaged object.
  if (!has_magic(bytes))
    return header_fault{header_failure::not_elf};
  size_t size = header_size_for(bytes.first(bytes.size() < elf_ident_size ? bytes.size() : elf_ident_size));
  if (size == 0 || bytes.size() < size)
    return header_fault{header_failure::truncated};

  plan.changes = false;
  plan.first = plan.last = 0;
  plan.field_count = 0;
  memcpy(plan.image, bytes.data(), size);
  const elf_file_header &header = plan.header = decode_elf_header(plan.image);
  plan.before = plan.after = fields_of(header);
  const header_fields &before = plan.before;
  if (header.e_ident[EI_VERSION] != EV_CURRENT)
    return header_fault{header_failure::unsupported_version, header.e_ident[EI_VERSION], EV_CURRENT, plan.after};

  // Already converted: leave the object alone, so that a repeated run is a
  // no-op. Only when nothing else asked for is still missing, though.
  if (change.output_machine && *change.output_machine == header.e_machine && other_outputs_hold(change, header))
    return std::nullopt;
  if (std::optional<header_fault> fault = failed_condition(change, header)) {
    fault->read = plan.after;
    return fault;
  }

  unsigned char *image = plan.image;
  if (change.output_machine)
    write_word(header.order, field_at(image, header_field::machine), static_cast<uint16_t>(*change.output_machine));
  if (change.output_type)
    write_word(header.order, field_at(image, header_field::type), static_cast<uint16_t>(*change.output_type));
  if (change.output_osabi)
    *field_at(image, header_field::osabi) = static_cast<unsigned char>(*change.output_osabi);
  if (change.output_abiversion)
    *field_at(image, header_field::abiversion) = static_cast<unsigned char>(*change.output_abiversion);

  // Rewriting the same bytes would still move the file's modification time
  // and wake up every build step that depends on it: only what differs is
  // planned.
  plan.after = {read_u16(header.order, field_at(image, header_field::machine)),
                read_u16(header.order, field_at(image, header_field::type)), *field_at(image, header_field::osabi),
                *field_at(image, header_field::abiversion)};
  record_fields(plan, before, bytes, record);
  return std::nullopt;
}

}  // namespace hexquill
