// The stack-mark planner and the tool's --mark/--unmark execstack step on
// an arbitrary object image, whole or cut to a member's size limit. The
// planner runs on a heap copy of exactly the bytes it may see, so that
// AddressSanitizer sees any read past the limit; the tool's step then runs
// on the file and must write exactly what the plan says. Afterwards only
// the flag bit of a program header's p_flags or a section's sh_flags may
// differ; a failure changes nothing.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "edit/edit_object.h"
#include "edit/stream_source.h"
#include "edit/stack_edit.h"
#include "elf/elf_header.h"
#include "elf/stack_mark.h"
#include "fuzz_support.h"
#include "edit/edit_context.h"
#include "support/file_stream.h"

using namespace hexquill;

namespace {

expected<stack_plan, table_fault> plan_exact_copy(const hqfuzz::bytes &image, size_t limit,
                                                  const elf_file_header &header, bool executable)
{
  hqfuzz::malloc_bytes copy = hqfuzz::exact_copy(image, limit);
  image_source source(copy.get());
  return plan_stack_mark(source, limit, header, executable);
}

// Whether offset is the flag's byte in a flag word of the object's tables:
// p_flags of a program header, or sh_flags of a section header.
bool is_flag_byte(const elf_file_header &h, uint64_t offset, unsigned char bit)
{
  bool is64 = h.is_64bit(), big = h.order == byte_order::big;
  if (bit == 1 && h.e_type != ET_REL) {
    uint64_t stride = is64 ? 56 : 32, word = (is64 ? 4 : 24) + (big ? 3 : 0);
    return offset >= h.e_phoff && (offset - h.e_phoff) % stride == word && (offset - h.e_phoff) / stride < h.e_phnum;
  }
  if (bit == 4 && h.e_type == ET_REL) {
    uint64_t stride = is64 ? 64 : 40, word = 8 + (big ? (is64 ? 7 : 3) : 0);
    return offset >= h.e_shoff && (offset - h.e_shoff) % stride == word;
  }
  return false;
}

}  // namespace

int hqfuzz_stack_mark(const uint8_t *data, size_t size)
{
  hqfuzz::control c{data, size};
  bool executable = (c.byte() & 1) != 0;
  uint8_t cut = c.byte();
  bool check_only = (c.byte() & 1) != 0;
  const uint8_t *image = data + c.used;
  size_t image_size = size - c.used;

  const hqfuzz::bytes before = hqfuzz::enter_with_file("stack_mark", "image", image, image_size);
  size_t limit = cut < image_size ? image_size - cut : 0;

  edit_request request;
  request.execstack = executable;
  request.writes = check_only ? write_policy::check_only : write_policy::write;
  hqfuzz::object_edit edit(request, "image");
  hqfuzz::message_sink &sink = edit.sink;
  const edit_context &context = edit.context;
  file_stream &stream = edit.stream;

  change_list header_record;
  header_outcome read = read_and_plan_header(context, "image", stream, {0, limit}, header_record);
  if (read.verdict == object_verdict::failed) {
    HQ_CHECK(stream.close().ok());
    HQ_CHECK(hqfuzz::read_bytes("image") == before);
    hqfuzz::leave_scratch();
    return 0;
  }
  HQ_CHECK(sink.count == 0 && read.verdict == object_verdict::unchanged);
  const elf_file_header &header = read.plan.header;
  unsigned char bit = header.e_type == ET_REL ? 4 : 1;

  auto plan = plan_exact_copy(before, limit, header, executable);
  hqfuzz::bytes planned = before;
  if (plan) {
    HQ_CHECK(plan->count <= max_stack_marks);
    HQ_CHECK(plan->reached || plan->count == 0);
    for (size_t i = 0; i < plan->count; ++i) {
      const stack_byte &b = plan->bytes[i];
      HQ_CHECK(b.offset < limit && planned[b.offset] == b.before);
      HQ_CHECK((b.before ^ b.after) == bit && ((b.after & bit) != 0) == executable);
      HQ_CHECK(is_flag_byte(header, b.offset, bit));
      // Never into the ELF header or the other header table.
      HQ_CHECK(!overlaps({b.offset, 1}, file_header_run(header)));
      HQ_CHECK(header.e_type == ET_REL ? !overlaps({b.offset, 1}, segment_table_run(header))
                                       : !overlaps({b.offset, 1}, section_table_run(header, header.e_shnum == 0 ? 1 : header.e_shnum)));
      planned[b.offset] = b.after;
    }
    // Without a mark the machine's default holds.
    HQ_CHECK(!plan->reached || plan->present || plan->executable == absent_stack_mark_executable(header.e_machine));
  }

  change_list record;
  object_outcome outcome = edit_object(context, "image", {stream, 0, limit, {}}, object_role::file_argument, record);
  bool tool_plan = outcome.verdict != object_verdict::failed;
  HQ_CHECK(stream.close().ok());
  hqfuzz::bytes after = hqfuzz::read_bytes("image");
  HQ_CHECK(after.size() == before.size());
  HQ_CHECK(sink.count == sink.tool_count);
  // An absent mark that is not what is asked for would need a new one.
  bool absent_differs = plan && plan->reached && !plan->present && plan->executable != executable;
  if (!plan || (absent_differs && !check_only)) {
    HQ_CHECK(!tool_plan && sink.count == 1);
    HQ_CHECK(after == before);
  } else {
    HQ_CHECK(tool_plan && outcome.verdict != object_verdict::failed && sink.count == 0);
    HQ_CHECK(after == (check_only ? before : planned));
    HQ_CHECK((outcome.verdict == object_verdict::changed) == (planned != before || absent_differs));
  }
  hqfuzz::leave_scratch();
  return 0;
}

HQ_FUZZ_ENTRY(stack_mark)
