// The x86 feature property walk on an arbitrary file image with arbitrary
// program headers. Either the control bytes describe the header (class,
// byte order, machine, e_phoff, e_phnum) and the image is only the rest of
// the file, or the image's own header is read by rewrite_elf_header first,
// as the tool does. Afterwards at most one 4-byte feature mask may differ,
// and only as the requested bits say; a failure changes nothing.
#include <cstring>

#include "elf/elf_header.h"
#include "elf/field_access.h"
#include "elf/x86_feature.h"
#include "fuzz_support.h"
#include "support/file_stream.h"
#include "support/option_state.h"

using namespace hexquill;

namespace {

const uint16_t machines[] = {62, 3, 62, 181};

uint32_t field32(const unsigned char *p, bool big)
{
  return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
             : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Some 4 bytes at o explain every difference: they follow the header of
// an x86 feature-1 AND property and hold the old mask with the requested
// bits set and cleared.
bool explained_by_one_mask(const hqfuzz::bytes &before, const hqfuzz::bytes &after, bool big)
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
        field32(after.data() + o, big) == ((old_mask | enable_features) & ~disable_features))
      return true;
  }
  return false;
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

  hqfuzz::enter_scratch("x86_feature");
  hqfuzz::write_bytes("image", image, image_size);
  hqfuzz::bytes before(image, image + image_size);
  reset_option_state();
  bool read_header = (mode & 16) != 0;
  bool big;

  file_stream *stream = stream_open("image");
  HQ_CHECK(stream != nullptr);
  if (read_header) {
    hqfuzz::reset_errors();
    if (rewrite_elf_header("image", stream) != 0) {
      // Not a header this tool accepts; the feature step never runs then.
      stream_close(stream);
      HQ_CHECK(hqfuzz::read_bytes("image") == before);
      hqfuzz::leave_scratch();
      return 0;
    }
    big = file_header.e_ident[EI_DATA] == ELFDATA2MSB;
  } else {
    memset(&file_header, 0, sizeof file_header);
    file_header.e_ident[EI_CLASS] = (mode & 1) ? ELFCLASS64 : ELFCLASS32;
    big = (mode & 2) != 0;
    file_header.e_ident[EI_DATA] = big ? 2 : 1;
    file_header.e_machine = machines[(mode >> 2) & 3];
    file_header.e_type = ET_EXEC;
    file_header.e_phoff = uint64_t(phoff_high) << 8 | phoff_low;
    file_header.e_phnum = phnum;
    read_field = big ? read_field_be : read_field_le;
    write_field = big ? write_field_be : write_field_le;
  }
  enable_features = features & 15;
  disable_features = (features >> 4) & 15;
  bool x86 = file_header.e_machine == EM_386 || file_header.e_machine == EM_X86_64;

  hqfuzz::reset_errors();
  int status = update_x86_feature_property("image", stream);
  HQ_CHECK(status == 0 || status == 1);
  HQ_CHECK(stream_close(stream) == 0);
  hqfuzz::bytes after = hqfuzz::read_bytes("image");
  HQ_CHECK(after.size() == before.size());

  if (!x86) {
    HQ_CHECK(status == 0 && hqfuzz::error_count == 1);
    HQ_CHECK(strcmp(hqfuzz::last_error_format, "%s: Not an i386 nor x86-64 ELF file\n") == 0);
  } else if (status == 0) {
    HQ_CHECK(hqfuzz::error_count == 0);
  } else {
    HQ_CHECK(hqfuzz::error_count == 1);
  }
  if (status == 1 || !x86)
    HQ_CHECK(after == before);
  HQ_CHECK(explained_by_one_mask(before, after, big));

  // The same request again finds the mask as wanted and writes nothing,
  // unless the mask itself lies in a header that steers the walk.
  uint64_t table_end = file_header.e_phoff + uint64_t(file_header.e_phnum) * 56;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i] && ((read_header && i < 64) || (i >= file_header.e_phoff && i < table_end))) {
      reset_option_state();
      hqfuzz::leave_scratch();
      return 0;
    }
  stream = stream_open("image");
  HQ_CHECK(stream != nullptr);
  update_x86_feature_property("image", stream);
  stream_close(stream);
  HQ_CHECK(hqfuzz::read_bytes("image") == after);

  reset_option_state();
  hqfuzz::leave_scratch();
  return 0;
}

HQ_FUZZ_ENTRY(x86_feature)
