// The program-property planner and the tool's --mark/--unmark step on an
// arbitrary object image: segments or sections, whole or cut to a member's
// size limit. The header is read by read_and_plan_header, as the tool does;
// then the whole object edit runs. The planner runs on a heap copy of exactly the bytes it may see, so that
// AddressSanitizer sees any read past the limit; the tool's step then runs
// on the file and must write exactly what the plan says. Afterwards only
// the 4 data bytes of a requested property may differ, each holding the
// old value with the requested bits set and cleared; a failure changes
// nothing. The inventory's read of the same object writes nothing and
// finds what the planner finds.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "edit/edit_object.h"
#include "edit/stream_source.h"
#include "edit/property_edit.h"
#include "elf/elf_header.h"
#include "elf/field_access.h"
#include "elf/object_marks.h"
#include "elf/program_property.h"
#include "fuzz_support.h"
#include "edit/edit_context.h"
#include "support/file_stream.h"

using namespace hexquill;
using hqfuzz::field32;

namespace {

// Every difference lies in 4 bytes that follow the 8-byte header of a
// requested property of the object's machine (type, size 4) and hold the
// old value with that property's bits set and cleared.
bool explained_by_properties(const hqfuzz::bytes &before, const hqfuzz::bytes &after, bool big, uint16_t machine,
                             const property_request &request)
{
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i])
      continue;
    bool explained = false;
    for (size_t o = i >= 3 ? i - 3 : 0; o <= i && !explained; ++o) {
      if (o < 8 || o + 4 > before.size() || field32(before.data() + o - 4, big) != 4)
        continue;
      for (size_t k = 0; k < property_kind_count; ++k) {
        const property_masks &m = request[k];
        if ((m.set | m.clear) == 0 || !machine_carries(static_cast<property_kind>(k), machine) ||
            field32(before.data() + o - 8, big) != property_table[k].type)
          continue;
        if (field32(after.data() + o, big) == ((field32(before.data() + o, big) | m.set) & ~m.clear))
          explained = true;
      }
    }
    if (!explained)
      return false;
  }
  return true;
}

// The plan over a malloc'd copy of exactly the first limit bytes.
expected<property_plan, table_fault> plan_exact_copy(const hqfuzz::bytes &image, size_t limit,
                                                        const elf_file_header &header,
                                                        const property_request &request)
{
  hqfuzz::malloc_bytes copy = hqfuzz::exact_copy(image, limit);
  image_source source(copy.get());
  return plan_property_edit(source, limit, header, request);
}

// The inventory's read of the same bytes: each property it finds holds
// the bytes of a property of its type; where the plan looked for the
// property too, both found the same. Through the object edit the file is
// not changed and the outcome carries the same marks.
void check_inventory(const hqfuzz::bytes &before, size_t limit, const elf_file_header &header,
                     const expected<property_plan, table_fault> &plan)
{
  hqfuzz::malloc_bytes copy = hqfuzz::exact_copy(before, limit);
  image_source source(copy.get());
  expected<object_marks, table_fault> marks = read_object_marks(source, limit, header);
  bool big = header.order == byte_order::big;
  for (size_t k = 0; marks && k < property_kind_count; ++k) {
    const carried_property &p = marks->properties[k];
    HQ_CHECK(p.carried == machine_carries(static_cast<property_kind>(k), header.e_machine));
    HQ_CHECK(p.carried || !p.mark);
    if (p.mark) {
      uint64_t at = p.mark->place.offset;
      HQ_CHECK(p.mark->place.size == 4 && limit >= 4 && at >= 8 && at <= limit - 4);
      HQ_CHECK(field32(before.data() + at, big) == p.mark->value);
      HQ_CHECK(field32(before.data() + at - 4, big) == 4);
      HQ_CHECK(field32(before.data() + at - 8, big) == property_table[k].type);
    }
    if (plan && plan->properties[k].wanted) {
      const planned_property &q = plan->properties[k];
      HQ_CHECK(q.present == p.mark.has_value());
      HQ_CHECK(!q.present || (q.offset == p.mark->place.offset && q.before == p.mark->value));
    }
  }
  if (marks && marks->stack.place.size != 0)
    HQ_CHECK(marks->stack.state != stack_state::absent && marks->stack.place.offset < limit);

  edit_request request;
  request.writes = write_policy::inventory;
  hqfuzz::object_edit edit(request, "image");
  change_list record;
  object_outcome outcome =
      edit_object(edit.context, "image", {edit.stream, 0, limit, {}}, object_role::file_argument, record);
  HQ_CHECK(edit.stream.close().ok());
  HQ_CHECK(hqfuzz::read_bytes("image") == before);
  HQ_CHECK(outcome.verdict == object_verdict::unchanged || outcome.verdict == object_verdict::failed);
  HQ_CHECK((outcome.verdict == object_verdict::failed) == (edit.sink.count != 0));
  HQ_CHECK(outcome.changes.empty());
  HQ_CHECK(outcome.marks.has_value() == (outcome.verdict != object_verdict::failed));
  HQ_CHECK(outcome.marks.has_value() == marks.has_value());
  for (size_t k = 0; marks && k < property_kind_count; ++k) {
    const std::optional<property_mark> &a = marks->properties[k].mark;
    const std::optional<property_mark> &b = outcome.marks->properties[k].mark;
    HQ_CHECK(a.has_value() == b.has_value());
    HQ_CHECK(!a || (a->value == b->value && a->place.offset == b->place.offset));
  }
  HQ_CHECK(!marks || (marks->stack.state == outcome.marks->stack.state &&
                      marks->stack.place.offset == outcome.marks->stack.place.offset));
}

}  // namespace

int hqfuzz_program_property(const uint8_t *data, size_t size)
{
  hqfuzz::control c{data, size};
  uint8_t kinds = c.byte();
  uint8_t first = c.byte(), second = c.byte();
  uint8_t cut = c.byte();
  const uint8_t *image = data + c.used;
  size_t image_size = size - c.used;

  const hqfuzz::bytes before = hqfuzz::enter_with_file("program_property", "image", image, image_size);
  // An archive member's limit: the object ends cut bytes before the file.
  size_t limit = cut < image_size ? image_size - cut : 0;

  edit_request request;
  request.properties[kinds % 3] = {uint32_t(first & 15), uint32_t(first >> 4)};
  request.properties[(kinds / 3) % 3] = {uint32_t(second & 15), uint32_t(second >> 4)};
  // The later of the two rows wins for a bit, as the options would.
  property_masks &a = request.properties[kinds % 3];
  if ((kinds / 3) % 3 == kinds % 3)
    a = {uint32_t(second & 15), uint32_t(second >> 4)};
  hqfuzz::object_edit edit(request, "image");
  hqfuzz::message_sink &sink = edit.sink;
  const edit_context &context = edit.context;
  file_stream &stream = edit.stream;

  change_list header_record;
  header_outcome read = read_and_plan_header(context, "image", stream, {0, limit}, header_record);
  if (read.verdict == object_verdict::failed) {
    HQ_CHECK(sink.count == 1);
    HQ_CHECK(stream.close().ok());
    HQ_CHECK(hqfuzz::read_bytes("image") == before);
    hqfuzz::leave_scratch();
    return 0;
  }
  // Nothing but properties was asked for: the header stays.
  HQ_CHECK(sink.count == 0 && read.verdict == object_verdict::unchanged);
  const elf_file_header &header = read.plan.header;
  bool big = header.order == byte_order::big;

  auto plan = plan_exact_copy(before, limit, header, request.properties);
  hqfuzz::bytes planned = before;
  bool missing = false;
  if (plan) {
    for (size_t k = 0; k < property_kind_count; ++k) {
      const planned_property &p = plan->properties[k];
      HQ_CHECK(p.wanted == (((request.properties[k].set | request.properties[k].clear) != 0) &&
                            machine_carries(static_cast<property_kind>(k), header.e_machine)));
      if (p.wanted && !p.present && request.properties[k].set != 0)
        missing = true;
      if (!p.present)
        continue;
      HQ_CHECK(limit >= 4 && p.offset >= 8 && p.offset <= limit - 4);
      HQ_CHECK(field32(before.data() + p.offset, big) == p.before);
      unsigned char value[4];
      write_word(header.order, value, p.after);
      memcpy(planned.data() + p.offset, value, 4);
    }
  }
  HQ_CHECK(explained_by_properties(before, planned, big, header.e_machine, request.properties));
  check_inventory(before, limit, header, plan);

  sink.reset();
  change_list record;
  object_outcome outcome = edit_object(context, "image", {stream, 0, limit, {}}, object_role::file_argument, record);
  HQ_CHECK(stream.close().ok());
  hqfuzz::bytes after = hqfuzz::read_bytes("image");
  HQ_CHECK(after.size() == before.size());
  HQ_CHECK(sink.count == sink.tool_count);
  if (!plan || missing) {
    HQ_CHECK(outcome.verdict == object_verdict::failed && sink.count >= 1);
    HQ_CHECK(after == before);
  } else {
    HQ_CHECK(outcome.verdict != object_verdict::failed && sink.count == 0);
    HQ_CHECK(after == planned);
    HQ_CHECK((outcome.verdict == object_verdict::changed) == (after != before));
  }
  hqfuzz::leave_scratch();
  return 0;
}

HQ_FUZZ_ENTRY(program_property)
