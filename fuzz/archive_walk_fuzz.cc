// The archive walk on an arbitrary archive, --deterministic among the
// options: only the date, owner, group and mode of member headers may
// change then, besides the ELF fields asked for. The input is a control byte
// block and parts separated by "#HQPART#": the archive's body (its magic
// comes from the control byte), a nested archive "nest.a" and member files
// "a.o", "b.o", "c.o", all written into one directory of the scratch
// directory, where a thin archive's member names can find them.
//
// Thin-member names may name any file. The walk opens files only through
// a scratch_opener, which refuses whatever lies outside that directory; a
// canary object just outside it, which "../a.o" or "../../a.o" reaches,
// must come through unchanged.
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <string>

#include "archive/archive_reader.h"
#include "archive/archive_walk.h"
#include "archive/member_header_fields.h"
#include "edit/archive_member_editor.h"
#include "fuzz_support.h"
#include "edit/edit_context.h"
#include "support/file_stream.h"

using namespace hexquill;

namespace {

const char *const file_names[] = {"t.a", "nest.a", "a.o", "b.o", "c.o"};
constexpr size_t file_count = 5;
const int32_t machines[] = {0, 3, 6, 62, 180, 181};

// The object that starts at k may be edited: a whole file (a thin member's
// own file), or member data after a member header that gives it room for
// its class's header. A regular walk and a nested reference both read that
// header before the edit; an earlier edit may have rewritten it since.
bool object_may_start_at(const hqfuzz::bytes &before, const hqfuzz::bytes &after, size_t k)
{
  if (k == 0)
    return true;
  if (k < ar_header_size)
    return false;
  uint64_t header_size = before[k + 4] == 1 ? 52 : 64;
  for (const hqfuzz::bytes *b : {&before, &after}) {
    ar_header h;
    memcpy(h.bytes, b->data() + k - ar_header_size, ar_header_size);
    uint64_t size = h.size_field();
    if (h.has_terminator() && (size >> 63) == 0 && size >= header_size)
      return true;
    // Or after a name of n bytes that a header "#1/n" keeps at the start of
    // its data.
    for (size_t at = k - ar_header_size; at-- > 0;) {
      memcpy(h.bytes, b->data() + at, ar_header_size);
      std::optional<uint64_t> n = stored_name_length(h);
      size = h.size_field();
      if (n && *n == k - ar_header_size - at && h.has_terminator() && (size >> 63) == 0 && size >= *n &&
          size - *n >= header_size)
        return true;
    }
  }
  return false;
}

// Every changed byte lies inside a member's data (or a member file), in the
// header of an ELF object there, at a field that was asked for, and holds
// the requested value.
bool change_explained(const edit_request &r, const hqfuzz::bytes &before, const hqfuzz::bytes &after, size_t o)
{
  static const unsigned distances[] = {7, 8, 16, 17, 18, 19};
  for (unsigned d : distances) {
    if (o < d)
      continue;
    size_t k = o - d;
    if (k + 20 > before.size() || memcmp(before.data() + k, "\x7f" "ELF", 4) != 0)
      continue;
    if (!object_may_start_at(before, after, k))
      continue;
    auto field16 = [&](size_t at, bool big) {
      return big ? (after[at] << 8 | after[at + 1]) : (after[at + 1] << 8 | after[at]);
    };
    bool ok = false;
    for (bool big : {before[k + 5] == 2, after[k + 5] == 2}) {
      if (d == 7)
        ok |= r.header.output_osabi && after[o] == static_cast<unsigned char>(*r.header.output_osabi);
      else if (d == 8)
        ok |= r.header.output_abiversion && after[o] == static_cast<unsigned char>(*r.header.output_abiversion);
      else if (d <= 17)
        ok |= r.header.output_type && field16(k + 16, big) == (*r.header.output_type & 0xffff);
      else
        ok |= r.header.output_machine && field16(k + 18, big) == (*r.header.output_machine & 0xffff);
    }
    if (ok)
      return true;
  }
  return false;
}

// A field of width bytes at at: digits of base from its first byte, then
// spaces; with want, that number's digits exactly.
bool field_holds(const hqfuzz::bytes &b, size_t at, size_t width, unsigned base, const char *want)
{
  size_t digits = 0;
  while (digits < width && b[at + digits] >= '0' && static_cast<unsigned>(b[at + digits] - '0') < base)
    ++digits;
  for (size_t i = digits; i < width; ++i)
    if (b[at + i] != ' ')
      return false;
  if (want != nullptr)
    return digits == strlen(want) && memcmp(b.data() + at, want, digits) == 0;
  return digits != 0;
}

// Under --deterministic: o lies in the date, owner, group or mode of what
// was a member header (its terminator in place), whose field was a number
// in the archivers' form and now holds what their deterministic mode
// writes: 0, or 644 (0 for a symbol index) for the mode.
bool header_field_explained(const hqfuzz::bytes &before, const hqfuzz::bytes &after, size_t o)
{
  for (const member_header_place &place : member_header_places) {
    for (size_t j = 0; j < place.width; ++j) {
      if (o < place.offset + j + archive_magic_size)
        continue;
      size_t h = o - place.offset - j;
      if (h + ar_header_size > before.size() || before[h + 58] != '`' || before[h + 59] != '\n')
        continue;
      size_t at = h + place.offset;
      bool now = place.base == 8
                     ? field_holds(after, at, place.width, 8, "644") || field_holds(after, at, place.width, 8, "0")
                     : field_holds(after, at, place.width, 10, "0");
      if (now && field_holds(before, at, place.width, place.base, nullptr))
        return true;
    }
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

int walk(const edit_request &given, const std::string &archive, bool thin)
{
  const hqfuzz::scratch_opener opener(hqfuzz::scratch_directory());
  hqfuzz::message_sink sink;
  edit_request r = given;
  digest_request(r);
  const edit_context context{r, sink, opener};
  stream_registry registry(opener);
  file_stream stream = file_stream::open(registry, archive.c_str()).value();
  HQ_CHECK(stream.is_open());
  archive_member_editor editor(context, archive.c_str());
  status result = walk_archive(sink, nullptr, registry, editor, archive.c_str(), stream,
                               thin ? archive_kind::thin : archive_kind::regular);
  HQ_CHECK(result == status::failed ? sink.count >= 1 : sink.count == 0);
  HQ_CHECK(sink.count == sink.tool_count);
  HQ_CHECK(stream.close().ok());
  return result == status::ok ? 0 : 1;
}

edit_request read_request(hqfuzz::control &c)
{
  edit_request r;
  uint8_t which = c.byte(), machine_pick = c.byte(), types = c.byte();
  uint8_t osabi = c.byte(), abiversion = c.byte();
  if (which & 1)
    r.header.output_machine = machines[(machine_pick & 15) % 6];
  if (which & 2)
    r.header.output_type = types & 3;
  if (which & 4)
    r.header.output_osabi = osabi % 17;
  if (which & 8)
    r.header.output_abiversion = abiversion;
  if (which & 16)
    r.header.input_machine = machines[(machine_pick >> 4) % 6];
  if (which & 32)
    r.header.input_type = (types >> 2) & 3;
  if (which & 64)
    r.header.input_osabi = (osabi >> 4) % 17;
  if (which & 128)
    r.member_headers = member_header_policy::deterministic;
  return r;
}

// An x86-64 relocatable object's header that any output option would
// change.
hqfuzz::bytes canary_object()
{
  hqfuzz::bytes o(64, 0);
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
  memcpy(o.data(), ident, sizeof ident);
  o[16] = 1;   // ET_REL
  o[18] = 62;  // EM_X86_64
  o[20] = 1;   // EV_CURRENT
  o[52] = 64;  // e_ehsize
  return o;
}

}  // namespace

int hqfuzz_archive_walk(const uint8_t *data, size_t size)
{
  hqfuzz::control c{data, size};
  uint8_t kind = c.byte();
  bool thin = (kind & 1) != 0;
  std::string directory = (kind & 2) != 0 ? "d/" : "";
  std::vector<hqfuzz::bytes> parts = hqfuzz::split_parts(size > 6 ? data + 6 : data, size > 6 ? size - 6 : 0);

  const char *magic = thin ? "!<thin>\n" : "!<arch>\n";
  hqfuzz::bytes archive(magic, magic + 8);
  archive.insert(archive.end(), parts[0].begin(), parts[0].end());

  hqfuzz::enter_scratch("archive_walk");
  hqfuzz::clear_scratch();
  const std::string canary_path = hqfuzz::scratch_root_directory() + "/a.o";
  const hqfuzz::bytes canary = canary_object();
  hqfuzz::write_bytes(canary_path.c_str(), canary.data(), canary.size());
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

  const edit_request r = read_request(c);
  walk(r, paths[0], thin);

  std::vector<hqfuzz::bytes> after;
  bool idempotence_holds = true;
  for (size_t i = 0; i < file_count; ++i) {
    after.push_back(hqfuzz::read_bytes(paths[i].c_str()));
    HQ_CHECK(after[i].size() == before[i].size());
    for (size_t o = 0; o < before[i].size(); ++o)
      if (before[i][o] != after[i][o])
        HQ_CHECK(change_explained(r, before[i], after[i], o) ||
                 (r.member_headers == member_header_policy::deterministic &&
                  header_field_explained(before[i], after[i], o)));
    // Edits that overlap other headers, or land in the thin archive that
    // is being read, may steer a later walk differently.
    if (headers_may_overlap(before[i]) || (i == 0 && thin && before[i] != after[i]))
      idempotence_holds = false;
  }

  HQ_CHECK(hqfuzz::read_bytes(canary_path.c_str()) == canary);

  if (idempotence_holds) {
    walk(r, paths[0], thin);
    for (size_t i = 0; i < file_count; ++i)
      HQ_CHECK(hqfuzz::read_bytes(paths[i].c_str()) == after[i]);
  }
  HQ_CHECK(hqfuzz::read_bytes(canary_path.c_str()) == canary);

  hqfuzz::leave_scratch();
  return 0;
}

HQ_FUZZ_ENTRY(archive_walk)
