// Program headers (e_phoff, e_phentsize, e_phnum) locate PT_NOTE segments;
// the section header table (e_shoff, e_shentsize, e_shnum, with the count
// in section 0's sh_size when e_shnum is 0) locates SHT_NOTE sections. A
// program-property note (type 5, owner "GNU") holds properties of 8-byte
// headers (type, data size) and data padded to the container's alignment.
// Every offset is checked against what is left before it is used, in the
// form that cannot wrap.
#include "elf/program_property.h"

#include <cstring>
#include <utility>
#include <optional>
#include <span>

#include "elf/header_tables.h"
#include "elf/table_walk.h"

namespace hexquill {

namespace {

constexpr uint32_t PT_NOTE = 4;
constexpr uint32_t SHT_NOTE = 7;
constexpr uint32_t NT_PROGRAM_PROPERTY = 5;
constexpr uint64_t note_header_size = 12;
constexpr uint64_t property_header_size = 8;

// unit is a power of two. Saturates instead of wrapping, so a huge value
// stays huge and fails the bounds checks that follow.
uint64_t round_up(uint64_t x, uint64_t unit)
{
  if (x > UINT64_MAX - (unit - 1))
    return UINT64_MAX;
  return (x + unit - 1) & ~(unit - 1);
}

// Notes are laid out in units of the container's alignment, and never
// less than 4 bytes (for the x86 feature options: 4 for no alignment);
// nothing when the alignment is not a power of two.
std::optional<uint64_t> note_unit(uint64_t align, note_rules rules)
{
  if ((align & (align - 1)) != 0)
    return std::nullopt;
  if (rules == note_rules::x86_feature_options)
    return align == 0 ? 4 : align;
  return align < 4 ? 4 : align;
}

// The owner the toolchains write, and the older spelling.
bool is_property_owner(const unsigned char *name)
{
  return memcmp(name, "GNU", 4) == 0 || memcmp(name, "OVU", 4) == 0;
}

class planner {
public:
  planner(property_source &source, uint64_t size, const elf_file_header &header, const property_request &request,
          note_rules rules)
      : walk_(source, size, header), header_(header), request_(request), rules_(rules)
  {
    for (size_t k = 0; k < property_kind_count; ++k) {
      const property_masks &masks = request[k];
      planned_property &p = plan_.properties[k];
      p.wanted = ((masks.set | masks.clear) != 0 || masks.find) && machine_carries(static_cast<property_kind>(k), header.e_machine);
      if (p.wanted)
        ++missing_;
    }
  }

  expected<property_plan, table_fault> run()
  {
    if (missing_ != 0) {
      // The x86 feature options look only at segments, whatever the type.
      bool sections = header_.e_type == ET_REL && rules_ == note_rules::properties;
      walk_state s = sections ? walk_sections() : walk_segments();
      if (s == walk_state::fault)
        return unexpected<table_fault>{walk_.fault()};
    }
    return plan_;
  }

private:
  // A note container (segment or section) that cannot be walked.
  walk_state fail() { return walk_.fail(bad_container_); }

  // Bytes of a note.
  walk_state read(uint64_t offset, std::span<unsigned char> out)
  {
    return walk_.read(offset, out, table_failure::unreadable_note);
  }

  uint32_t u32(const unsigned char *bytes) const { return read_u32(header_.order, bytes); }

  // A note over the ELF header or a header table would have a mark
  // written into the very fields that locate everything else.
  // section_count is the count of the section table when known; with
  // e_shnum 0 at least its first entry is there.
  bool covers_headers(extent note, uint64_t section_count) const
  {
    return overlaps(note, file_header_run(header_)) || overlaps(note, segment_table_run(header_)) ||
           overlaps(note, section_table_run(header_, section_count));
  }

  // The property of type pr_type whose data lies at data, if it is one
  // still looked for.
  walk_state take_property(uint32_t pr_type, extent data)
  {
    for (size_t k = 0; k < property_kind_count; ++k) {
      planned_property &p = plan_.properties[k];
      if (!p.wanted || p.present || property_table[k].type != pr_type)
        continue;
      if (data.size != 4)
        return fail();
      unsigned char value[4];
      if (read(data.offset, value) != walk_state::go_on)
        return walk_state::fault;
      p.present = true;
      p.offset = data.offset;
      p.before = u32(value);
      p.after = (p.before | request_[k].set) & ~request_[k].clear;
      if (--missing_ == 0)
        return walk_state::complete;
    }
    return walk_state::go_on;
  }

  // The properties of one program-property descriptor, which lies inside
  // the container.
  walk_state walk_descriptor(extent descriptor, uint64_t unit)
  {
    uint64_t descsz = descriptor.size;
    if (descsz < property_header_size || descsz % unit != 0)
      return fail();
    uint64_t prop = 0;
    for (;;) {
      unsigned char ph[property_header_size];
      if (read(descriptor.offset + prop, ph) != walk_state::go_on)
        return walk_state::fault;
      extent data{prop + property_header_size, u32(ph + 4)};
      if (!lies_within(data, descsz))
        return fail();
      walk_state s = take_property(u32(ph), {descriptor.offset + data.offset, data.size});
      if (s != walk_state::go_on)
        return s;
      uint64_t step = round_up(data.size, unit);
      uint64_t left = descsz - data.offset;
      // A property header needs 8 bytes; fewer left means the descriptor ends.
      if (step >= left || left - step < property_header_size)
        return walk_state::go_on;
      prop = data.offset + step;
    }
  }

  // A note of the type whose owner's name and descriptor lie as given,
  // their sizes checked: the descriptor of a program-property note of the
  // toolchains' owner is walked.
  walk_state visit_note(uint32_t type, extent name, extent descriptor, uint64_t unit)
  {
    if (name.size != 4 || type != NT_PROGRAM_PROPERTY)
      return walk_state::go_on;
    unsigned char owner[4];
    if (read(name.offset, owner) != walk_state::go_on)
      return walk_state::fault;
    return is_property_owner(owner) ? walk_descriptor(descriptor, unit) : walk_state::go_on;
  }

  // The notes of the container, which lies inside the object.
  walk_state walk_notes(extent container, uint64_t unit)
  {
    uint64_t note = 0;
    for (;;) {
      uint64_t remaining = container.size - note;
      if (remaining < note_header_size)
        return fail();
      unsigned char n[note_header_size];
      uint64_t at = container.offset + note;
      if (read(at, n) != walk_state::go_on)
        return walk_state::fault;
      uint64_t namesz = u32(n + 0);
      uint64_t descsz = u32(n + 4);
      if (namesz > remaining - note_header_size)
        return fail();
      uint64_t desc = round_up(note_header_size + namesz, unit);
      if (descsz != 0 && !(desc < remaining && descsz <= remaining - desc))
        return fail();
      walk_state s = visit_note(u32(n + 8), {at + note_header_size, namesz}, {at + desc, descsz}, unit);
      if (s != walk_state::go_on)
        return s;
      // desc may be saturated only when descsz is 0; the sum then stays huge.
      uint64_t advance = round_up(desc > UINT64_MAX - descsz ? UINT64_MAX : desc + descsz, unit);
      if (advance >= remaining)
        return walk_state::go_on;
      note += advance;
    }
  }

  // A note container of either table, of count sections known: walked
  // when it holds something and lies where notes may.
  walk_state walk_container(extent note, uint64_t align, uint64_t sections)
  {
    if (note.size == 0)
      return walk_state::go_on;
    std::optional<uint64_t> unit = note_unit(align, rules_);
    if (!lies_within(note, walk_.size()) || !unit || covers_headers(note, sections))
      return fail();
    return walk_notes(note, *unit);
  }

  walk_state visit_segment(const unsigned char *entry)
  {
    segment_entry p = decode_segment(header_, entry);
    bool skipped_size = rules_ == note_rules::x86_feature_options && static_cast<int64_t>(p.contents.size) < 0;
    if (p.type != PT_NOTE || skipped_size)
      return walk_state::go_on;
    return walk_container(p.contents, p.align, header_.e_shnum == 0 ? 1 : header_.e_shnum);
  }

  walk_state walk_segments()
  {
    bad_container_ = table_failure::bad_note_segment;
    return walk_.each_segment([this](uint64_t, const unsigned char *entry) { return visit_segment(entry); });
  }

  walk_state walk_sections()
  {
    bad_container_ = table_failure::bad_note_section;
    section_table table;
    walk_state opened = walk_.open_sections(table, false);
    if (opened != walk_state::go_on)
      return opened == walk_state::complete ? walk_state::go_on : opened;
    // One entry a read: the walk stops at the last property wanted.
    return walk_.each_section(table, 0, 1, [&](uint64_t, const unsigned char *entry) {
      section_entry s = decode_section(header_, entry);
      return s.type == SHT_NOTE ? walk_container(s.contents, s.align, table.count) : walk_state::go_on;
    });
  }

  table_walk walk_;
  const elf_file_header &header_;
  const property_request &request_;
  note_rules rules_;
  property_plan plan_;
  size_t missing_ = 0;
  table_failure bad_container_ = table_failure::bad_note_segment;
};

}  // namespace

void record_property_changes(const property_plan &plan, byte_order order, const property_request &request,
                             uint64_t base, change_list &record)
{
  for (size_t k = 0; k < property_kind_count; ++k) {
    const planned_property &p = plan.properties[k];
    field_id field = field_of(static_cast<property_kind>(k));
    if (!p.wanted)
      continue;
    if (p.present && p.before != p.after) {
      unsigned char before[4];
      unsigned char after[4];
      write_word(order, before, p.before);
      write_word(order, after, p.after);
      // One change a kind: the record has room.
      (void)record.append(
          {field, {base + p.offset, 4}, p.before, p.after, field_bytes::of(before), field_bytes::of(after)});
    } else if (!p.present && request[k].set != 0) {
      (void)record.append({field, {base, 0}, std::nullopt, request[k].set, {}, {}});
    }
  }
}

expected<property_plan, table_fault> plan_property_edit(property_source &source, uint64_t size,
                                                           const elf_file_header &header,
                                                           const property_request &request, note_rules rules)
{
  return planner(source, size, header, request, rules).run();
}

}  // namespace hexquill
