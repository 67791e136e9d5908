// The archive walk on an arbitrary archive. The input is a control byte
// block and parts separated by "#HQPART#": the archive's body (its magic
// comes from the control byte), a nested archive "nest.a" and member files
// "a.o", "b.o", "c.o", all written into one directory of the scratch
// directory, where a thin archive's member names can find them.
//
// Inputs whose thin-member names could leave that directory (an absolute
// entry in the long-name table, ".." anywhere) are passed over unrun.
#include <cstring>
#include <sys/stat.h>
#include <string>

#include "archive/archive_reader.h"
#include "archive/archive_walk.h"
#include "fuzz_support.h"
#include "support/file_stream.h"
#include "support/option_state.h"

using namespace hexquill;

namespace {

const char *const file_names[] = {"t.a", "nest.a", "a.o", "b.o", "c.o"};
constexpr size_t file_count = 5;
const int32_t machines[] = {0, 3, 6, 62, 180, 181};

bool contains(const hqfuzz::bytes &b, const char *text)
{
  size_t n = strlen(text);
  for (size_t i = 0; i + n <= b.size(); ++i)
    if (memcmp(b.data() + i, text, n) == 0)
      return true;
  return false;
}

bool header_named(const hqfuzz::bytes &a, size_t at, const char *name)
{
  return memcmp(a.data() + at, name, 16) == 0;
}

uint64_t size_field(const hqfuzz::bytes &a, size_t at)
{
  const char *field = reinterpret_cast<const char *>(a.data() + at + 48);
  return read_decimal(field, field + 10, nullptr);
}

// Finds the long-name table where the reader will find it (first member,
// or the one after the symbol index) and tells whether some entry of it
// could begin with '/': a '/' followed by anything but an entry's end.
bool long_names_may_be_absolute(const hqfuzz::bytes &a)
{
  size_t at = 8;
  if (a.size() < at + 60)
    return false;
  if (header_named(a, at, "/               ") || header_named(a, at, "/SYM64/         ")) {
    uint64_t size = size_field(a, at);
    if (size >> 63 || size > a.size())
      return false;
    at += 60 + size + (size & 1);
    if (a.size() < at + 60)
      return false;
  }
  if (!header_named(a, at, "//              "))
    return false;
  uint64_t size = size_field(a, at);
  at += 60;
  if (size > a.size() - at)
    size = a.size() - at;  // the reader refuses it; look at what is there anyway
  for (size_t i = 0; i < size; ++i)
    if (a[at + i] == '/' && i + 1 < size && a[at + i + 1] != '\n' && a[at + i + 1] != '\0')
      return true;
  return false;
}

// Every changed byte lies in the header of an ELF object of the original
// file, at a field that was asked for, and holds the requested value.
bool change_explained(const hqfuzz::bytes &before, const hqfuzz::bytes &after, size_t o)
{
  static const unsigned distances[] = {7, 8, 16, 17, 18, 19};
  for (unsigned d : distances) {
    if (o < d)
      continue;
    size_t k = o - d;
    if (k + 20 > before.size() || memcmp(before.data() + k, "\x7f" "ELF", 4) != 0)
      continue;
    auto field16 = [&](size_t at, bool big) {
      return big ? (after[at] << 8 | after[at + 1]) : (after[at + 1] << 8 | after[at]);
    };
    bool ok = false;
    for (bool big : {before[k + 5] == 2, after[k + 5] == 2}) {
      if (d == 7)
        ok |= output_osabi != -1 && after[o] == static_cast<unsigned char>(output_osabi);
      else if (d == 8)
        ok |= output_abiversion != -1 && after[o] == static_cast<unsigned char>(output_abiversion);
      else if (d <= 17)
        ok |= output_type != -1 && field16(k + 16, big) == (output_type & 0xffff);
      else
        ok |= output_machine != -1 && field16(k + 18, big) == (output_machine & 0xffff);
    }
    if (ok)
      return true;
  }
  return false;
}

bool headers_may_overlap(const hqfuzz::bytes &b)
{
  size_t last = SIZE_MAX;
  for (size_t i = 0; i + 4 <= b.size(); ++i)
    if (memcmp(b.data() + i, "\x7f" "ELF", 4) == 0) {
      if (last != SIZE_MAX && i - last < 64)
        return true;
      last = i;
    }
  return false;
}

int walk(const std::string &archive, bool thin)
{
  file_stream *stream = stream_open(archive.c_str());
  HQ_CHECK(stream != nullptr);
  hqfuzz::reset_errors();
  int status = edit_archive(archive.c_str(), stream, thin);
  HQ_CHECK(status == 0 || status == 1);
  HQ_CHECK(status == 1 ? hqfuzz::error_count >= 1 : hqfuzz::error_count == 0);
  HQ_CHECK(stream_close(stream) == 0);
  return status;
}

void set_options(hqfuzz::control &c)
{
  reset_option_state();
  uint8_t which = c.byte(), machine_pick = c.byte(), types = c.byte();
  uint8_t osabi = c.byte(), abiversion = c.byte();
  if (which & 1) {
    output_machine = machines[(machine_pick & 15) % 6];
    output_class = class_for_machine(output_machine);
  }
  if (which & 2)
    output_type = types & 3;
  if (which & 4)
    output_osabi = osabi % 17;
  if (which & 8)
    output_abiversion = abiversion;
  if (which & 16) {
    input_machine = machines[(machine_pick >> 4) % 6];
    input_class = class_for_machine(input_machine);
  }
  if (which & 32)
    input_type = (types >> 2) & 3;
  if (which & 64)
    input_osabi = (osabi >> 4) % 17;
}

}  // namespace

int hqfuzz_archive_walk(const uint8_t *data, size_t size)
{
  hqfuzz::control c{data, size};
  uint8_t kind = c.byte();
  bool thin = (kind & 1) != 0;
  std::string directory = (kind & 2) != 0 ? "d/" : "";
  std::vector<hqfuzz::bytes> parts = hqfuzz::split_parts(data + 6, size > 6 ? size - 6 : 0);

  const char *magic = thin ? "!<thin>\n" : "!<arch>\n";
  hqfuzz::bytes archive(magic, magic + 8);
  archive.insert(archive.end(), parts[0].begin(), parts[0].end());
  if (contains(archive, "..") || long_names_may_be_absolute(archive))
    return 0;

  hqfuzz::enter_scratch("archive_walk");
  hqfuzz::clear_scratch();
  if (!directory.empty())
    mkdir("d", 0700);
  std::vector<std::string> paths;
  for (size_t i = 0; i < file_count; ++i) {
    paths.push_back(directory + file_names[i]);
    if (i == 0)
      hqfuzz::write_bytes(paths[i].c_str(), archive.data(), archive.size());
    else if (i < parts.size())
      hqfuzz::write_bytes(paths[i].c_str(), parts[i].data(), parts[i].size());
  }
  std::vector<hqfuzz::bytes> before;
  for (const std::string &p : paths)
    before.push_back(hqfuzz::read_bytes(p.c_str()));

  set_options(c);
  walk(paths[0], thin);

  std::vector<hqfuzz::bytes> after;
  bool idempotence_holds = true;
  for (size_t i = 0; i < file_count; ++i) {
    after.push_back(hqfuzz::read_bytes(paths[i].c_str()));
    HQ_CHECK(after[i].size() == before[i].size());
    for (size_t o = 0; o < before[i].size(); ++o)
      if (before[i][o] != after[i][o])
        HQ_CHECK(change_explained(before[i], after[i], o));
    // Edits that overlap other headers, or land in the thin archive that
    // is being read, may steer a later walk differently.
    if (headers_may_overlap(before[i]) || (i == 0 && thin && before[i] != after[i]))
      idempotence_holds = false;
  }

  if (idempotence_holds) {
    walk(paths[0], thin);
    for (size_t i = 0; i < file_count; ++i)
      HQ_CHECK(hqfuzz::read_bytes(paths[i].c_str()) == after[i]);
  }

  reset_option_state();
  hqfuzz::leave_scratch();
  return 0;
}

HQ_FUZZ_ENTRY(archive_walk)
