// The ELF header check and update on an arbitrary byte stream. The leading
// control bytes choose the option values and where in the file the header
// starts; the rest is the file. The outcome is compared with what the
// header rules allow: the exact bytes afterwards, the status, one message
// per failure, and that a second identical call changes nothing.
#include <cstring>

#include "edit/edit_object.h"
#include "elf/elf_header.h"
#include "fuzz_support.h"
#include "edit/edit_context.h"
#include "support/file_stream.h"

using namespace hexquill;
using hqfuzz::field;
using hqfuzz::field16;
using hqfuzz::store16;

namespace {

const int32_t machines[] = {0, 3, 6, 62, 180, 181};

// What the file must look like after one call, and the status; the rules
// of the header editor written out from the outside.
int expected_outcome(const edit_request &r, hqfuzz::bytes &file, size_t start)
{
  const header_change &c = r.header;
  if (start > file.size() || file.size() - start < 16)
    return 1;
  unsigned char *h = file.data() + start;
  if (memcmp(h, "\x7f" "ELF", 4) != 0)
    return 1;
  size_t header_size = h[4] == 1 ? 52 : h[4] == 2 ? 64 : 0;
  if (header_size == 0 || file.size() - start < header_size)
    return 1;
  if (h[6] != 1)
    return 1;
  bool big = h[5] == 2;
  uint32_t type = field16(h + 16, big);
  uint32_t machine = field16(h + 18, big);
  bool others_hold = (!c.output_type || uint32_t(*c.output_type) == type) &&
                     (!c.output_osabi || *c.output_osabi == h[7]) &&
                     (!c.output_abiversion || *c.output_abiversion == h[8]);
  if (c.output_machine && uint32_t(*c.output_machine) == machine && others_hold)
    return 0;
  std::optional<int32_t> wanted_class =
      c.input_machine ? class_for_machine(*c.input_machine) : class_for_machine(machine);
  std::optional<int32_t> out_class = c.output_machine ? class_for_machine(*c.output_machine) : std::nullopt;
  if ((wanted_class && *wanted_class != h[4]) || (out_class && *out_class != h[4]) ||
      (c.input_machine && uint32_t(*c.input_machine) != machine) ||
      (c.input_type && uint32_t(*c.input_type) != type) || (c.input_osabi && *c.input_osabi != h[7]) ||
      (c.input_abiversion && *c.input_abiversion != h[8]))
    return 1;
  if (c.output_machine)
    store16(h + 18, uint32_t(*c.output_machine), big);
  if (c.output_type)
    store16(h + 16, uint32_t(*c.output_type), big);
  if (c.output_osabi)
    h[7] = static_cast<unsigned char>(*c.output_osabi);
  if (c.output_abiversion)
    h[8] = static_cast<unsigned char>(*c.output_abiversion);
  return 0;
}

// The header as the edit read it, and what the whole object edit came to.
struct edited {
  header_outcome read;
  object_outcome outcome;
};

// The outcome's changes view record, which the caller keeps.
edited edit_once(const edit_request &r, size_t start, change_list &record)
{
  hqfuzz::object_edit edit(r, "object");
  edited result;
  // Reading writes nothing, and gives the same messages as the edit: only
  // the edit's are counted.
  change_list header_record;
  result.read = read_and_plan_header(edit.context, "object", edit.stream, {start, UINT64_MAX}, header_record);
  edit.sink.reset();
  result.outcome = edit_object(edit.context, "object", {edit.stream, start, std::nullopt, {}}, object_role::file_argument,
                               record);
  bool failed = result.outcome.verdict == object_verdict::failed;
  HQ_CHECK(failed ? edit.sink.count == 1 : edit.sink.count == 0);
  HQ_CHECK(edit.sink.count == edit.sink.tool_count);
  HQ_CHECK(edit.stream.close().ok());
  return result;
}

}  // namespace

int hqfuzz_elf_header(const uint8_t *data, size_t size)
{
  hqfuzz::control c{data, size};
  uint8_t which = c.byte();
  uint8_t machine_pick = c.byte();
  edit_request r;
  r.header.output_machine = which & 1 ? machines[(machine_pick & 15) % 6] : field_value();
  r.header.input_machine = which & 16 ? machines[(machine_pick >> 4) % 6] : field_value();
  uint8_t types = c.byte();
  r.header.output_type = which & 2 ? types & 3 : field_value();
  r.header.input_type = which & 32 ? (types >> 2) & 3 : field_value();
  uint8_t osabi_out = c.byte(), osabi_in = c.byte();
  r.header.output_osabi = which & 4 ? osabi_out % 17 : field_value();
  r.header.input_osabi = which & 64 ? osabi_in % 17 : field_value();
  uint8_t abi_out = c.byte(), abi_in = c.byte();
  r.header.output_abiversion = which & 8 ? abi_out : field_value();
  r.header.input_abiversion = which & 128 ? abi_in : field_value();
  size_t start = c.byte() & 0x7f;
  const uint8_t *file = data + c.used;
  size_t file_size = size - c.used;

  hqfuzz::bytes before = hqfuzz::enter_with_file("elf_header", "object", file, file_size);
  hqfuzz::bytes expected = before;
  int expected_status = expected_outcome(r, expected, start);

  change_list record;
  edited edit = edit_once(r, start, record);
  int status = edit.outcome.verdict == object_verdict::failed ? 1 : 0;
  const header_outcome &result = edit.read;
  if (status == 0) {
    // The header handed on to the feature step is the one read, not the
    // one written.
    const unsigned char *h = before.data() + start;
    bool big = h[5] == 2;
    HQ_CHECK(memcmp(result.plan.header.e_ident, h, 16) == 0);
    HQ_CHECK(result.plan.header.order == (big ? byte_order::big : byte_order::little));
    HQ_CHECK(result.plan.header.e_type == field16(h + 16, big));
    HQ_CHECK(result.plan.header.e_machine == field16(h + 18, big));
    bool is64 = h[4] == 2;
    HQ_CHECK(result.plan.header.is_64bit() == is64);
    HQ_CHECK(result.plan.header.e_phoff == (is64 ? field(h + 32, 8, big) : field(h + 28, 4, big)));
    HQ_CHECK(result.plan.header.e_phnum == (is64 ? field(h + 56, 2, big) : field(h + 44, 2, big)));
  }
  hqfuzz::bytes after = hqfuzz::read_bytes("object");
  HQ_CHECK(after.size() == before.size());
  HQ_CHECK(status == expected_status);
  HQ_CHECK(after == expected);
  if (status == 1)
    HQ_CHECK(after == before);

  // Same options again: nothing left to change.
  edit_once(r, start, record);
  HQ_CHECK(hqfuzz::read_bytes("object") == after);

  hqfuzz::leave_scratch();
  return 0;
}

HQ_FUZZ_ENTRY(elf_header)
