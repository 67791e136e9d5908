// The x86 feature property walk on an arbitrary file image with arbitrary
// program headers. Either the control bytes describe the header (class,
// byte order, machine, e_phoff, e_phnum) and the image is only the rest of
// the file, or the image's own header is read by read_and_plan_header first,
// as the tool does. The plan is made on a heap copy of exactly the image's
// size, so that AddressSanitizer sees any read past its end, and applied to
// the image; the tool's own step then runs on the file, read in bounded
// pieces, and must agree. Afterwards at most
// one 4-byte feature mask may differ, and only as the requested bits say;
// a failure changes nothing.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "elf/elf_header.h"
#include "elf/field_access.h"
#include "edit/edit_object.h"
#include "edit/field_writer.h"
#include "edit/stream_source.h"
#include "edit/property_edit.h"
#include "fuzz_support.h"
#include "edit/edit_context.h"
#include "support/file_stream.h"

using namespace hexquill;
using hqfuzz::field32;

namespace {

const uint16_t machines[] = {62, 3, 62, 181};

// Some 4 bytes at o explain every difference: they follow the header of
// an x86 feature-1 AND property and hold the old mask with the requested
// bits set and cleared.
bool explained_by_one_mask(const hqfuzz::bytes &before, const hqfuzz::bytes &after, bool big, uint32_t enable,
                           uint32_t disable)
{
  size_t first = before.size(), last = 0;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) {
      if (first == before.size())
        first = i;
      last = i;
    }
  if (first == before.size())
    return true;
  if (last - first >= 4)
    return false;
  for (size_t o = last >= 3 ? last - 3 : 0; o <= first; ++o) {
    if (o < 8 || o + 4 > before.size())
      continue;
    uint32_t old_mask = field32(before.data() + o, big);
    if (field32(before.data() + o - 8, big) == 0xc0000002 && field32(before.data() + o - 4, big) == 4 &&
        field32(after.data() + o, big) == ((old_mask | enable) & ~disable))
      return true;
  }
  return false;
}

// The plan made on a malloc'd copy of exactly image.size() bytes; image
// gets the mask it plans.
expected<property_plan, table_fault> walk_exact_copy(hqfuzz::bytes &image, const elf_file_header &header,
                                                        uint32_t enable, uint32_t disable)
{
  hqfuzz::malloc_bytes copy = hqfuzz::exact_copy(image, image.size());
  image_source source(copy.get());
  auto plan = plan_property_edit(source, image.size(), header, property_request{{{enable, disable}}},
                                 note_rules::x86_feature_options);
  if (plan) {
    const planned_property &p = plan->properties[static_cast<size_t>(property_kind::x86_feature_1)];
    if (p.present) {
      HQ_CHECK(p.offset <= image.size() && image.size() - p.offset >= 4);
      HQ_CHECK(read_u32(header.order, copy.get() + p.offset) == p.before);
      write_word(header.order, image.data() + p.offset, p.after);
    }
  }
  return plan;
}

}  // namespace

int hqfuzz_x86_feature(const uint8_t *data, size_t size)
{
  hqfuzz::control c{data, size};
  uint8_t mode = c.byte();
  uint8_t features = c.byte();
  uint8_t phoff_low = c.byte(), phoff_high = c.byte();
  uint8_t phnum = c.byte();
  const uint8_t *image = data + c.used;
  size_t image_size = size - c.used;

  const hqfuzz::bytes before = hqfuzz::enter_with_file("x86_feature", "image", image, image_size);
  bool read_header = (mode & 16) != 0;

  edit_request request;
  request.enable_features = features & 15;
  request.disable_features = (features >> 4) & 15;
  hqfuzz::object_edit edit(request, "image");
  hqfuzz::message_sink &sink = edit.sink;
  const edit_context &context = edit.context;
  file_stream &stream = edit.stream;

  elf_file_header header{};
  if (read_header) {
    change_list header_record;
    header_outcome read = read_and_plan_header(context, "image", stream, {0, UINT64_MAX}, header_record);
    bool failed = read.verdict == object_verdict::failed;
    HQ_CHECK(sink.count == (failed ? 1 : 0));
    if (failed) {
      // Not a header this tool accepts; the feature step never runs then.
      HQ_CHECK(stream.close().ok());
      HQ_CHECK(hqfuzz::read_bytes("image") == before);
      hqfuzz::leave_scratch();
      return 0;
    }
    header = read.plan.header;
  } else {
    header.e_ident[EI_CLASS] = (mode & 1) ? ELFCLASS64 : ELFCLASS32;
    header.e_ident[EI_DATA] = (mode & 2) ? ELFDATA2MSB : 1;
    header.order = (mode & 2) ? byte_order::big : byte_order::little;
    header.e_machine = machines[(mode >> 2) & 3];
    header.e_type = ET_EXEC;
    header.e_phoff = uint64_t(phoff_high) << 8 | phoff_low;
    header.e_phnum = phnum;
    header.e_phentsize = (mode & 1) ? 56 : 32;
  }
  bool big = header.order == byte_order::big;
  HQ_CHECK(big == (header.e_ident[EI_DATA] == ELFDATA2MSB));
  bool x86 = header.e_machine == EM_386 || header.e_machine == EM_X86_64;
  uint32_t enable = request.enable_features, disable = request.disable_features;

  // The walk looks for the property only in objects whose machine carries
  // it.
  hqfuzz::bytes walked = before;
  auto walk = walk_exact_copy(walked, header, enable, disable);
  bool walk_failed = !walk;
  if (walk_failed)
    HQ_CHECK(walk.error().what == table_failure::bad_program_headers ||
             walk.error().what == table_failure::bad_note_segment);
  bool found = walk && walk->properties[static_cast<size_t>(property_kind::x86_feature_1)].present;
  HQ_CHECK(x86 || (!walk_failed && !found));
  if (walk_failed || !found)
    HQ_CHECK(walked == before);
  HQ_CHECK(explained_by_one_mask(before, walked, big, enable, disable));

  // The tool's step on the file, read in pieces, must agree.
  sink.reset();
  unsigned char piece[default_piece_size];
  change_list record;
  std::optional<property_step> step = plan_object_properties(context, "image", {stream, 0, std::nullopt, piece}, header,
                                                             edit.request.policies.properties, record);
  const bool failed = !step || write_changes(context, "image", stream, record.view()) != status::ok;
  HQ_CHECK(stream.close().ok());
  hqfuzz::bytes after = hqfuzz::read_bytes("image");
  HQ_CHECK(after.size() == before.size());
  HQ_CHECK(sink.count == sink.tool_count);

  // Without either option nothing is asked of any machine: nothing is said.
  if (!x86 && (enable | disable) != 0) {
    HQ_CHECK(!failed && sink.count == 1);
    HQ_CHECK(sink.last == "hexquill: Error: image: Not an i386 nor x86-64 ELF file\n");
  } else if (!failed) {
    HQ_CHECK(sink.count == 0);
    HQ_CHECK(!walk_failed);
    HQ_CHECK(after == walked);
  } else {
    HQ_CHECK(sink.count == 1);
    HQ_CHECK(walk_failed);
    HQ_CHECK(sink.last == (walk.error().what == table_failure::bad_program_headers
                               ? "hexquill: Error: image: Invalid program header table\n"
                               : "hexquill: Error: image: Invalid PT_NOTE segment\n"));
  }
  if (failed || !x86)
    HQ_CHECK(after == before);
  HQ_CHECK(explained_by_one_mask(before, after, big, enable, disable));

  // The same request again finds the mask as wanted and writes nothing,
  // unless the mask itself lies in a header that steers the walk.
  uint64_t table_end = header.e_phoff + uint64_t(header.e_phnum) * 56;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != walked[i] && ((read_header && i < 64) || (i >= header.e_phoff && i < table_end))) {
      hqfuzz::leave_scratch();
      return 0;
    }
  hqfuzz::bytes again = walked;
  (void)walk_exact_copy(again, header, enable, disable);
  HQ_CHECK(again == walked);

  hqfuzz::leave_scratch();
  return 0;
}

HQ_FUZZ_ENTRY(x86_feature)
