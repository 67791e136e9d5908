// The hardening readings of an arbitrary object image, whole or cut to a
// member's size limit: the dynamic section, its strings and the symbol
// tables. The reading runs on a heap copy of exactly the bytes it may see,
// so that AddressSanitizer sees any read past the limit, then through the
// file as the tool reads it; both must give the same readings and the same
// fault, a fault exactly one message, and the file must not change. The
// readings must keep the rules' own links: full RELRO binds now, a count
// of checked imports is FORTIFY, a relocatable object has no segments to
// judge.
#include <cstdlib>
#include <cstring>

#include "edit/edit_object.h"
#include "edit/hardening_step.h"
#include "edit/stream_source.h"
#include "elf/elf_header.h"
#include "elf/hardening.h"
#include "fuzz_support.h"
#include "support/file_stream.h"

using namespace hexquill;

namespace {

hardening_result read_exact_copy(const hqfuzz::bytes &image, size_t limit, const elf_file_header &header,
                                 stack_reading stack)
{
  hqfuzz::malloc_bytes tables_copy = hqfuzz::exact_copy(image, limit);
  hqfuzz::malloc_bytes names_copy = hqfuzz::exact_copy(image, limit);
  image_source tables(tables_copy.get());
  image_source names(names_copy.get());
  return read_hardening(tables, names, limit, header, stack);
}

void check_rules(const hardening_reading &r, const elf_file_header &header)
{
  if (r.relro == relro_reading::full)
    HQ_CHECK(r.bindnow == reading::yes);
  if (r.fortify_source != reading::unknown) {
    HQ_CHECK((r.fortified != 0) == (r.fortify_source == reading::yes));
    HQ_CHECK(r.fortify_source != reading::not_applicable || r.fortifiable == 0);
  }
  if (header.e_type == ET_REL) {
    HQ_CHECK(r.pie == pie_reading::rel || r.pie == pie_reading::unknown);
    HQ_CHECK(r.relro == relro_reading::not_applicable || r.relro == relro_reading::unknown);
    HQ_CHECK(r.rwx != reading::yes && r.textrel != reading::yes);
  }
  if (header.e_type == ET_EXEC)
    HQ_CHECK(r.pie == pie_reading::no || r.pie == pie_reading::unknown);
  HQ_CHECK(r.got_outside_relro == false || r.relro == relro_reading::full);
}

}  // namespace

int hqfuzz_hardening(const uint8_t *data, size_t size)
{
  hqfuzz::control c{data, size};
  uint8_t cut = c.byte();
  bool executable_stack = (c.byte() & 1) != 0;
  const uint8_t *image = data + c.used;
  size_t image_size = size - c.used;

  const hqfuzz::bytes before = hqfuzz::enter_with_file("hardening", "image", image, image_size);
  size_t limit = cut < image_size ? image_size - cut : 0;

  edit_request request;
  request.writes = write_policy::check_only;
  request.required[static_cast<size_t>(hardening_key::canary)] = "yes";
  digest_request(request);
  hqfuzz::object_edit edit(request, "image");
  hqfuzz::message_sink &sink = edit.sink;
  change_list record;
  header_outcome read = read_and_plan_header(edit.context, "image", edit.stream, {0, limit}, record);
  if (read.verdict == object_verdict::failed) {
    HQ_CHECK(edit.stream.close().ok());
    hqfuzz::leave_scratch();
    return 0;
  }
  const elf_file_header &header = read.plan.header;
  stack_reading stack{header.e_type == ET_EXEC || header.e_type == ET_DYN || header.e_type == ET_REL,
                      executable_stack};

  hardening_result in_memory = read_exact_copy(before, limit, header, stack);
  check_rules(in_memory.reading, header);
  // Once more: the same bytes give the same readings.
  HQ_CHECK(read_exact_copy(before, limit, header, stack).reading == in_memory.reading);

  unsigned char piece[default_piece_size];
  size_t messages = sink.count;
  object_in_stream object{edit.stream, 0, limit, piece};
  stream_source source(edit.stream, {0, limit}, piece);
  hardening_step through_file = read_object_hardening(edit.context, "image", source, object, header, stack);
  HQ_CHECK(through_file.reading == in_memory.reading);
  HQ_CHECK(through_file.failed == in_memory.fault.has_value());
  HQ_CHECK(sink.count - messages == (through_file.failed ? 1U : 0U));
  // The one requirement is judged from the readings alone.
  HQ_CHECK((through_file.unmet != 0) == (in_memory.reading.canary != reading::yes));
  HQ_CHECK(edit.stream.close().ok());
  HQ_CHECK(hqfuzz::read_bytes("image") == before);
  hqfuzz::leave_scratch();
  return 0;
}

HQ_FUZZ_ENTRY(hardening)
