// The ELF file header is 52 bytes in 32-bit objects and 64 in 64-bit ones.
// The fields this tool rewrites (EI_OSABI, EI_ABIVERSION, e_type,
// e_machine) lie at the same offsets in both; every multi-byte field is in
// the byte order EI_DATA names. The header is read once into a byte image,
// decoded, checked and patched; only the span of bytes that changed is
// written, so a write cut short leaves nothing else touched.
#include "elf/elf_header.h"

#include <cerrno>
#include <cstring>

#include "support/system_error.h"

namespace hexquill {

namespace {

const unsigned char elf_magic[4] = {0x7f, 'E', 'L', 'F'};

// True when every output field that was asked for already holds.
bool other_outputs_hold(const edit_request &request, const elf_file_header &header)
{
  const unsigned char *ident = header.e_ident;
  return (!request.output_type || static_cast<uint16_t>(*request.output_type) == header.e_type) &&
         (!request.output_osabi || static_cast<uint8_t>(*request.output_osabi) == ident[EI_OSABI]) &&
         (!request.output_abiversion ||
          static_cast<uint8_t>(*request.output_abiversion) == ident[EI_ABIVERSION]);
}

// The first input or class condition the object fails, reported (or, when
// such objects are passed over, not): failed, else ok.
status check_conditions(const edit_context &context, const char *name, const elf_file_header &header)
{
  const edit_request &request = context.request;
  const unsigned char *ident = header.e_ident;
  // Without --input-mach each object is held to the class its own machine
  // needs, so the verdict on a file never depends on the files before it.
  std::optional<int32_t> wanted_class =
      request.input_machine ? input_class(request) : class_for_machine(header.e_machine);
  std::optional<int32_t> produced_class = output_class(request);
  // A condition's option value is printed only when the condition fails,
  // and it can fail only when the option was given.
  auto given = [](const std::optional<int32_t> &value) { return value.value_or(0); };
  struct condition {
    bool holds;
    const char *message;
    int object_value;
    int option_value;
  };
  const condition conditions[] = {
      {!wanted_class || *wanted_class == ident[EI_CLASS], "%s: Unmatched input EI_CLASS: %d is not %d\n",
       ident[EI_CLASS], given(wanted_class)},
      {!produced_class || *produced_class == ident[EI_CLASS], "%s: Unmatched output EI_CLASS: %d is not %d\n",
       ident[EI_CLASS], given(produced_class)},
      {!request.input_machine || *request.input_machine == header.e_machine,
       "%s: Unmatched e_machine: %d is not %d\n", header.e_machine, given(request.input_machine)},
      {!request.input_type || *request.input_type == header.e_type, "%s: Unmatched e_type: %d is not %d\n",
       header.e_type, given(request.input_type)},
      {!request.input_osabi || *request.input_osabi == ident[EI_OSABI], "%s: Unmatched EI_OSABI: %d is not %d\n",
       ident[EI_OSABI], given(request.input_osabi)},
      {!request.input_abiversion || *request.input_abiversion == ident[EI_ABIVERSION],
       "%s: Unmatched EI_ABIVERSION: %d is not %d\n", ident[EI_ABIVERSION], given(request.input_abiversion)},
  };
  for (const condition &c : conditions) {
    if (!c.holds) {
      if (request.unmatched == unmatched_policy::fail)
        error(context.sink, c.message, name, c.object_value, c.option_value);
      return status::failed;
    }
  }
  return status::ok;
}

// Fields after e_ident, in file order; the three address-sized ones are 4
// or 8 bytes wide depending on the class.
elf_file_header decode_elf_header(const unsigned char *image)
{
  elf_file_header header{};
  memcpy(header.e_ident, image, sizeof header.e_ident);
  header.order = image[EI_DATA] == ELFDATA2MSB ? byte_order::big : byte_order::little;
  unsigned word = header.is_64bit() ? 8 : 4;
  unsigned at = 16;
  auto next = [&](unsigned width) {
    uint64_t value = read_field(header.order, image + at, width);
    at += width;
    return value;
  };
  header.e_type = static_cast<uint16_t>(next(2));
  header.e_machine = static_cast<uint16_t>(next(2));
  header.e_version = next(4);
  header.e_entry = next(word);
  header.e_phoff = next(word);
  header.e_shoff = next(word);
  header.e_flags = next(4);
  header.e_ehsize = static_cast<uint32_t>(next(2));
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

header_edit rewrite_elf_header(const edit_context &context, const char *name, file_stream &stream,
                               uint64_t limit)
{
  const edit_request &request = context.request;
  header_edit result{object_verdict::failed, {}, {}};
  int64_t start = stream.tell();
  unsigned char image[elf64_header_size];
  // A header that runs past the object would borrow the bytes after it.
  size_t wanted = limit < 16 ? static_cast<size_t>(limit) : 16;
  expected<size_t, int> got = wanted == 0 ? expected<size_t, int>(size_t{0}) : stream.read({image, wanted});
  if (!got) {
    error(context.sink, "%s: Failed to read ELF header: %s\n", name, system_error_text(got.error()).c_str());
    return result;
  }
  // Without the magic it is no ELF object at all (a script, bitcode, an
  // empty file): under --ignore-unmatched one more object the request does
  // not apply to. With it, a damaged object fails either way.
  if (*got < 4 || memcmp(image, elf_magic, 4) != 0) {
    if (request.unmatched == unmatched_policy::pass_over) {
      result.verdict = object_verdict::passed_over;
      return result;
    }
    error(context.sink, "%s: Failed to read ELF header\n", name);
    return result;
  }
  if (*got != 16) {
    error(context.sink, "%s: Failed to read ELF header\n", name);
    return result;
  }
  if (image[EI_CLASS] != ELFCLASS32 && image[EI_CLASS] != ELFCLASS64) {
    error(context.sink, "%s: Failed to read ELF header\n", name);
    return result;
  }
  size_t size = image[EI_CLASS] == ELFCLASS64 ? elf64_header_size : elf32_header_size;
  got = limit < size ? expected<size_t, int>(size_t{0}) : stream.read({image + 16, size - 16});
  if (!got) {
    error(context.sink, "%s: Failed to read ELF header: %s\n", name, system_error_text(got.error()).c_str());
    return result;
  }
  if (*got != size - 16) {
    error(context.sink, "%s: Failed to read ELF header\n", name);
    return result;
  }
  const elf_file_header &header = result.header = decode_elf_header(image);
  result.after = fields_of(header);
  unsigned char original[elf64_header_size];
  memcpy(original, image, size);

  // Without the seek back the header would land past the one it belongs to.
  if (!stream.seek(start)) {
    error(context.sink, "%s: Failed to seek to ELF header\n", name);
    return result;
  }

  if (header.e_ident[EI_VERSION] != 1) {
    error(context.sink, "%s: Unsupported EI_VERSION: %d is not %d\n", name, header.e_ident[EI_VERSION], 1);
    return result;
  }

  // Already converted: leave the object alone, so that a repeated run is a
  // no-op. Only when nothing else asked for is still missing, though.
  if (request.output_machine && *request.output_machine == header.e_machine &&
      other_outputs_hold(request, header)) {
    result.verdict = object_verdict::unchanged;
    return result;
  }

  if (check_conditions(context, name, header) != status::ok) {
    if (request.unmatched == unmatched_policy::pass_over) {
      result.verdict = object_verdict::passed_over;
    }
    return result;
  }

  if (request.output_machine)
    write_field(header.order, image + header_machine_offset, static_cast<uint64_t>(*request.output_machine), 2);
  if (request.output_type)
    write_field(header.order, image + header_type_offset, static_cast<uint64_t>(*request.output_type), 2);
  if (request.output_osabi)
    image[EI_OSABI] = static_cast<unsigned char>(*request.output_osabi);
  if (request.output_abiversion)
    image[EI_ABIVERSION] = static_cast<unsigned char>(*request.output_abiversion);

  // Rewriting the same bytes would still move the file's modification time
  // and wake up every build step that depends on it.
  result.verdict = object_verdict::unchanged;
  size_t first = 0;
  while (first < size && image[first] == original[first])
    ++first;
  if (first == size)
    return result;
  size_t last = size - 1;
  while (image[last] == original[last])
    --last;

  result.after = {read_u16(header.order, image + header_machine_offset),
                  read_u16(header.order, image + header_type_offset), image[EI_OSABI], image[EI_ABIVERSION]};
  result.verdict = object_verdict::changed;
  if (request.writes == write_policy::check_only)
    return result;
  sys_result written = stream.seek(start + static_cast<int64_t>(first));
  if (written)
    written = stream.write({image + first, last - first + 1});
  if (!written) {
    report_header_update_failure(context.sink, name, written.error());
    result.verdict = object_verdict::failed;
  }
  return result;
}

}  // namespace hexquill
