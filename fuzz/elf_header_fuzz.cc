// The ELF header check and update on an arbitrary byte stream. The leading
// control bytes choose the option values and where in the file the header
// starts; the rest is the file. The outcome is compared with what the
// header rules allow: the exact bytes afterwards, the status, one message
// per failure, and that a second identical call changes nothing.
#include <cstring>

#include "elf/elf_header.h"
#include "fuzz_support.h"
#include "support/file_stream.h"
#include "support/option_state.h"

using namespace hexquill;

namespace {

const int32_t machines[] = {0, 3, 6, 62, 180, 181};

struct request {
  int32_t out_machine, out_type, out_osabi, out_abiversion;
  int32_t in_machine, in_type, in_osabi, in_abiversion;
};

void apply(const request &r)
{
  reset_option_state();
  output_machine = r.out_machine;
  if (r.out_machine != -1)
    output_class = class_for_machine(r.out_machine);
  output_type = r.out_type;
  output_osabi = r.out_osabi;
  output_abiversion = r.out_abiversion;
  input_machine = r.in_machine;
  if (r.in_machine != -1)
    input_class = class_for_machine(r.in_machine);
  input_type = r.in_type;
  input_osabi = r.in_osabi;
  input_abiversion = r.in_abiversion;
}

uint32_t field16(const unsigned char *p, bool big)
{
  return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

void store16(unsigned char *p, uint32_t v, bool big)
{
  p[big ? 1 : 0] = static_cast<unsigned char>(v);
  p[big ? 0 : 1] = static_cast<unsigned char>(v >> 8);
}

// What the file must look like after one call, and the status; the rules
// of the header editor written out from the outside.
int expected_outcome(const request &r, hqfuzz::bytes &file, size_t start)
{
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
  bool others_hold = (r.out_type == -1 || uint32_t(r.out_type) == type) &&
                     (r.out_osabi == -1 || r.out_osabi == h[7]) &&
                     (r.out_abiversion == -1 || r.out_abiversion == h[8]);
  if (r.out_machine != -1 && uint32_t(r.out_machine) == machine && others_hold)
    return 0;
  int32_t wanted_class = r.in_machine != -1 ? class_for_machine(r.in_machine) : class_for_machine(machine);
  int32_t out_class = r.out_machine != -1 ? class_for_machine(r.out_machine) : 3;
  if ((wanted_class != 3 && wanted_class != h[4]) || (out_class != 3 && out_class != h[4]) ||
      (r.in_machine != -1 && uint32_t(r.in_machine) != machine) ||
      (r.in_type != -1 && uint32_t(r.in_type) != type) || (r.in_osabi != -1 && r.in_osabi != h[7]) ||
      (r.in_abiversion != -1 && r.in_abiversion != h[8]))
    return 1;
  if (r.out_machine != -1)
    store16(h + 18, uint32_t(r.out_machine), big);
  if (r.out_type != -1)
    store16(h + 16, uint32_t(r.out_type), big);
  if (r.out_osabi != -1)
    h[7] = static_cast<unsigned char>(r.out_osabi);
  if (r.out_abiversion != -1)
    h[8] = static_cast<unsigned char>(r.out_abiversion);
  return 0;
}

int edit_once(size_t start)
{
  file_stream *stream = stream_open("object");
  HQ_CHECK(stream != nullptr);
  HQ_CHECK(stream_seek(stream, static_cast<int64_t>(start)));
  hqfuzz::reset_errors();
  int status = rewrite_elf_header("object", stream);
  HQ_CHECK(status == 0 || status == 1);
  HQ_CHECK(status == 1 ? hqfuzz::error_count == 1 : hqfuzz::error_count == 0);
  HQ_CHECK(stream_close(stream) == 0);
  return status;
}

}  // namespace

int hqfuzz_elf_header(const uint8_t *data, size_t size)
{
  hqfuzz::control c{data, size};
  uint8_t which = c.byte();
  uint8_t machine_pick = c.byte();
  request r;
  r.out_machine = which & 1 ? machines[(machine_pick & 15) % 6] : -1;
  r.in_machine = which & 16 ? machines[(machine_pick >> 4) % 6] : -1;
  uint8_t types = c.byte();
  r.out_type = which & 2 ? types & 3 : -1;
  r.in_type = which & 32 ? (types >> 2) & 3 : -1;
  uint8_t osabi_out = c.byte(), osabi_in = c.byte();
  r.out_osabi = which & 4 ? osabi_out % 17 : -1;
  r.in_osabi = which & 64 ? osabi_in % 17 : -1;
  uint8_t abi_out = c.byte(), abi_in = c.byte();
  r.out_abiversion = which & 8 ? abi_out : -1;
  r.in_abiversion = which & 128 ? abi_in : -1;
  size_t start = c.byte() & 0x7f;
  const uint8_t *file = data + c.used;
  size_t file_size = size - c.used;

  hqfuzz::enter_scratch("elf_header");
  hqfuzz::write_bytes("object", file, file_size);
  hqfuzz::bytes before(file, file + file_size);
  hqfuzz::bytes expected = before;
  int expected_status = expected_outcome(r, expected, start);

  apply(r);
  int status = edit_once(start);
  hqfuzz::bytes after = hqfuzz::read_bytes("object");
  HQ_CHECK(after.size() == before.size());
  HQ_CHECK(status == expected_status);
  HQ_CHECK(after == expected);
  if (status == 1)
    HQ_CHECK(after == before);

  // Same options again: nothing left to change.
  apply(r);
  edit_once(start);
  HQ_CHECK(hqfuzz::read_bytes("object") == after);

  reset_option_state();
  hqfuzz::leave_scratch();
  return 0;
}

HQ_FUZZ_ENTRY(elf_header)
