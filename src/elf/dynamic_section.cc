#include "elf/dynamic_section.h"

#include <cstring>

#include "elf/field_access.h"
#include "elf/table_walk.h"

namespace hexquill {

namespace {

constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PT_DYNAMIC = 2;
constexpr uint32_t PT_INTERP = 3;
constexpr uint32_t PT_GNU_RELRO = 0x6474e552;
constexpr uint32_t PF_X = 1;
constexpr uint32_t PF_W = 2;

constexpr uint64_t DT_NULL = 0;
constexpr uint64_t DT_STRTAB = 5;
constexpr uint64_t DT_STRSZ = 10;
constexpr uint64_t DT_RPATH = 15;
constexpr uint64_t DT_TEXTREL = 22;
constexpr uint64_t DT_JMPREL = 23;
constexpr uint64_t DT_BIND_NOW = 24;
constexpr uint64_t DT_RUNPATH = 29;
constexpr uint64_t DT_FLAGS = 30;
constexpr uint64_t DT_FLAGS_1 = 0x6ffffffb;
constexpr uint64_t DF_TEXTREL = 0x4;
constexpr uint64_t DF_BIND_NOW = 0x8;
constexpr uint64_t DF_1_NOW = 0x1;
constexpr uint64_t DF_1_PIE = 0x08000000;

// The most dynamic entries one read takes: 1 KiB of a 64-bit object.
constexpr size_t entry_batch = 64;
// A search path is read this much at a time up to its zero.
constexpr size_t string_piece = 256;

struct segment_addresses {
  uint64_t vaddr;
  uint64_t memsz;
};

segment_addresses addresses_of(const elf_file_header &header, const unsigned char *e)
{
  if (!header.is_64bit())
    return {read_u32(header.order, e + 8), read_u32(header.order, e + 20)};
  return {read_u64(header.order, e + 16), read_u64(header.order, e + 40)};
}

hardening_fault table_fault_of(const table_fault &fault)
{
  hardening_fault out;
  out.table = fault;
  return out;
}


// The dynamic section's values that the readings use, before its strings.
struct dynamic_tags {
  std::optional<uint64_t> strtab;
  uint64_t strsz = 0;
  std::optional<uint64_t> rpath;
  std::optional<uint64_t> runpath;
};

void take_tag(dynamic_facts &facts, dynamic_tags &tags, uint64_t tag, uint64_t value)
{
  switch (tag) {
  case DT_STRTAB: tags.strtab = value; break;
  case DT_STRSZ: tags.strsz = value; break;
  case DT_RPATH: tags.rpath = value; break;
  case DT_RUNPATH: tags.runpath = value; break;
  case DT_TEXTREL: facts.textrel = true; break;
  case DT_JMPREL: facts.jmprel = true; break;
  case DT_BIND_NOW: facts.bind_now = true; break;
  case DT_FLAGS:
    facts.bind_now = facts.bind_now || (value & DF_BIND_NOW) != 0;
    facts.textrel = facts.textrel || (value & DF_TEXTREL) != 0;
    break;
  case DT_FLAGS_1:
    facts.bind_now = facts.bind_now || (value & DF_1_NOW) != 0;
    facts.pie_flag = (value & DF_1_PIE) != 0;
    break;
  default: break;
  }
}

class dynamic_reader {
public:
  dynamic_reader(property_source &source, uint64_t size, const elf_file_header &header)
      : source_(source), size_(size), header_(header), walk_(source, size, header)
  {
  }

  expected<dynamic_facts, hardening_fault> read()
  {
    if (walk_.each_segment([this](uint64_t, const unsigned char *e) { return visit_segment(e); }) ==
        walk_state::fault)
      return unexpected<hardening_fault>{table_fault_of(walk_.fault())};
    if (!facts_.dynamic)
      return facts_;
    dynamic_tags tags;
    if (read_tags(tags) != walk_state::go_on)
      return unexpected<hardening_fault>{fault_};
    for (auto [tag, into] : {std::pair{&tags.rpath, &facts_.rpath}, {&tags.runpath, &facts_.runpath}}) {
      into->present = *tag ? reading::yes : reading::no;
      if (*tag && read_string(tags, **tag, into->value) != walk_state::go_on)
        return unexpected<hardening_fault>{fault_};
    }
    return facts_;
  }

private:
  walk_state visit_segment(const unsigned char *e)
  {
    segment_entry segment = decode_segment(header_, e);
    if (segment.type == PT_INTERP)
      facts_.interpreter = true;
    if (segment.type == PT_DYNAMIC && !facts_.dynamic) {
      facts_.dynamic = true;
      dynamic_ = segment.contents;
    }
    if (segment.type == PT_GNU_RELRO && !facts_.relro_segment) {
      segment_addresses at = addresses_of(header_, e);
      facts_.relro_segment = true;
      facts_.relro_start = at.vaddr;
      facts_.relro_end = at.memsz > UINT64_MAX - at.vaddr ? UINT64_MAX : at.vaddr + at.memsz;
    }
    if (segment.type == PT_LOAD && (segment.flags & (PF_W | PF_X)) == (PF_W | PF_X))
      facts_.writable_executable = true;
    return walk_state::go_on;
  }

  walk_state fail(hardening_failure what, int error_number = 0)
  {
    fault_ = {std::nullopt, what, error_number};
    return walk_state::fault;
  }

  walk_state read_bytes(uint64_t offset, std::span<unsigned char> out, hardening_failure unreadable)
  {
    sys_result got = source_.read(offset, out);
    return got ? walk_state::go_on : fail(unreadable, got.error());
  }

  walk_state read_tags(dynamic_tags &tags)
  {
    if (!lies_within(dynamic_, size_))
      return fail(hardening_failure::bad_dynamic_segment);
    uint64_t width = header_.is_64bit() ? 8 : 4;
    uint64_t count = dynamic_.size / (2 * width);
    unsigned char entries[entry_batch * 16];
    for (uint64_t first = 0; first < count; first += entry_batch) {
      uint64_t n = count - first < entry_batch ? count - first : entry_batch;
      std::span<unsigned char> run{entries, static_cast<size_t>(n * 2 * width)};
      if (read_bytes(dynamic_.offset + first * 2 * width, run, hardening_failure::unreadable_dynamic) !=
          walk_state::go_on)
        return walk_state::fault;
      for (uint64_t i = 0; i < n; ++i) {
        const unsigned char *e = entries + i * 2 * width;
        uint64_t tag = read_field(header_.order, e, static_cast<unsigned>(width));
        if (tag == DT_NULL)
          return walk_state::go_on;
        take_tag(facts_, tags, tag, read_field(header_.order, e + width, static_cast<unsigned>(width)));
      }
    }
    return walk_state::go_on;
  }

  // Where the PT_LOAD that maps address from the file puts it; nothing
  // when none does.
  std::optional<uint64_t> file_offset_of(uint64_t address, uint64_t length)
  {
    std::optional<uint64_t> found;
    walk_state s = walk_.each_segment([&](uint64_t, const unsigned char *e) {
      segment_entry segment = decode_segment(header_, e);
      uint64_t vaddr = addresses_of(header_, e).vaddr;
      if (segment.type != PT_LOAD || address < vaddr || address - vaddr > segment.contents.size ||
          length > segment.contents.size - (address - vaddr))
        return walk_state::go_on;
      found = segment.contents.offset + (address - vaddr);
      return walk_state::complete;
    });
    if (s == walk_state::fault)
      return std::nullopt;
    return found;
  }

  walk_state read_string(const dynamic_tags &tags, uint64_t offset, std::string &into)
  {
    if (!tags.strtab)
      return fail(hardening_failure::unmapped_strings);
    std::optional<uint64_t> table = file_offset_of(*tags.strtab, tags.strsz);
    if (!table || !lies_within({*table, tags.strsz}, size_))
      return fail(hardening_failure::unmapped_strings);
    if (offset >= tags.strsz)
      return fail(hardening_failure::bad_string_offset);
    unsigned char piece[string_piece];
    for (uint64_t at = offset; at < tags.strsz;) {
      uint64_t left = tags.strsz - at;
      size_t n = left < sizeof piece ? static_cast<size_t>(left) : sizeof piece;
      if (read_bytes(*table + at, {piece, n}, hardening_failure::unreadable_strings) != walk_state::go_on)
        return walk_state::fault;
      const void *zero = memchr(piece, 0, n);
      size_t used = zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(zero) - piece) : n;
      into.append(reinterpret_cast<const char *>(piece), used);
      if (zero != nullptr)
        return walk_state::go_on;
      at += n;
    }
    return fail(hardening_failure::unterminated_string);
  }

  property_source &source_;
  uint64_t size_;
  const elf_file_header &header_;
  table_walk walk_;
  dynamic_facts facts_;
  extent dynamic_;
  hardening_fault fault_;
};

}  // namespace

expected<dynamic_facts, hardening_fault> read_dynamic(property_source &source, uint64_t size,
                                                      const elf_file_header &header)
{
  return dynamic_reader(source, size, header).read();
}

}  // namespace hexquill
