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

#include "elf/header_tables.h"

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

// Where the walk stands: go on, or stop because everything wanted was
// found or a fault was met.
enum class walk_state { go_on, complete, fault };

class planner {
public:
  planner(property_source &source, uint64_t size, const elf_file_header &header, const property_request &request,
          note_rules rules)
      : source_(source), size_(size), header_(header), request_(request), rules_(rules)
  {
    for (size_t k = 0; k < property_kind_count; ++k) {
      const property_masks &masks = request[k];
      planned_property &p = plan_.properties[k];
      p.wanted = (masks.set | masks.clear) != 0 && machine_carries(static_cast<property_kind>(k), header.e_machine);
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
        return unexpected<table_fault>{fault_};
    }
    return plan_;
  }

private:
  walk_state fail(table_failure what, int error_number = 0)
  {
    fault_ = {what, error_number};
    return walk_state::fault;
  }

  walk_state read(uint64_t offset, size_t length, unsigned char *out, table_failure unreadable)
  {
    sys_result done = source_.read(offset, length, out);
    return done ? walk_state::go_on : fail(unreadable, done.error());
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

  // The properties of one program-property descriptor at desc, which lies
  // inside the container.
  walk_state walk_descriptor(extent descriptor, uint64_t unit)
  {
    uint64_t desc = descriptor.offset;
    uint64_t descsz = descriptor.size;
    if (descsz < property_header_size || descsz % unit != 0)
      return fail(bad_container_);
    uint64_t prop = 0;
    for (;;) {
      unsigned char ph[property_header_size];
      if (read(desc + prop, sizeof ph, ph, table_failure::unreadable_note) != walk_state::go_on)
        return walk_state::fault;
      uint32_t pr_type = u32(ph);
      uint64_t pr_datasz = u32(ph + 4);
      uint64_t data = prop + property_header_size;
      if (!lies_within({data, pr_datasz}, descsz))
        return fail(bad_container_);
      for (size_t k = 0; k < property_kind_count; ++k) {
        planned_property &p = plan_.properties[k];
        if (!p.wanted || p.present || property_table[k].type != pr_type)
          continue;
        if (pr_datasz != 4)
          return fail(bad_container_);
        unsigned char value[4];
        if (read(desc + data, sizeof value, value, table_failure::unreadable_note) != walk_state::go_on)
          return walk_state::fault;
        p.present = true;
        p.offset = desc + data;
        p.before = u32(value);
        p.after = (p.before | request_[k].set) & ~request_[k].clear;
        if (--missing_ == 0)
          return walk_state::complete;
      }
      uint64_t step = round_up(pr_datasz, unit);
      // A property header needs 8 bytes; fewer left means the descriptor ends.
      if (step >= descsz - data || descsz - data - step < property_header_size)
        return walk_state::go_on;
      prop = data + step;
    }
  }

  // The note at at, its sizes checked: the descriptor of a program-property
  // note of the toolchains' owner is walked.
  walk_state visit_note(uint64_t at, uint32_t type, uint64_t namesz, extent descriptor, uint64_t unit)
  {
    if (namesz != 4 || type != NT_PROGRAM_PROPERTY)
      return walk_state::go_on;
    unsigned char owner[4];
    if (read(at + note_header_size, sizeof owner, owner, table_failure::unreadable_note) != walk_state::go_on)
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
        return fail(bad_container_);
      unsigned char n[note_header_size];
      uint64_t at = container.offset + note;
      if (read(at, note_header_size, n, table_failure::unreadable_note) != walk_state::go_on)
        return walk_state::fault;
      uint64_t namesz = u32(n + 0);
      uint64_t descsz = u32(n + 4);
      if (namesz > remaining - note_header_size)
        return fail(bad_container_);
      uint64_t desc = round_up(note_header_size + namesz, unit);
      if (descsz != 0 && !(desc < remaining && descsz <= remaining - desc))
        return fail(bad_container_);
      walk_state s = visit_note(at, u32(n + 8), namesz, {at + desc, descsz}, unit);
      if (s != walk_state::go_on)
        return s;
      // desc may be saturated only when descsz is 0; the sum then stays huge.
      uint64_t advance = round_up(desc > UINT64_MAX - descsz ? UINT64_MAX : desc + descsz, unit);
      if (advance >= remaining)
        return walk_state::go_on;
      note += advance;
    }
  }

  walk_state walk_segments()
  {
    bad_container_ = table_failure::bad_note_segment;
    uint64_t count = header_.e_phnum;
    if (count == 0)
      return walk_state::go_on;
    uint64_t entry_size = segment_entry_size(header_);
    // The table is checked whole before any entry is read.
    if (!segment_table_fits(header_, size_))
      return fail(table_failure::bad_program_headers);
    for (uint64_t i = 0; i < count; ++i) {
      unsigned char e[max_table_entry];
      if (read(header_.e_phoff + i * entry_size, entry_size, e, table_failure::unreadable_program_headers) !=
          walk_state::go_on)
        return walk_state::fault;
      segment_entry p = decode_segment(header_, e);
      bool skipped_size = rules_ == note_rules::x86_feature_options && static_cast<int64_t>(p.file_size) < 0;
      if (p.type != PT_NOTE || p.file_size == 0 || skipped_size)
        continue;
      std::optional<uint64_t> unit = note_unit(p.align, rules_);
      uint64_t sections = header_.e_shnum == 0 ? 1 : header_.e_shnum;
      extent note{p.offset, p.file_size};
      if (!lies_within(note, size_) || !unit || covers_headers(note, sections))
        return fail(table_failure::bad_note_segment);
      walk_state s = walk_notes(note, *unit);
      if (s != walk_state::go_on)
        return s;
    }
    return walk_state::go_on;
  }

  walk_state walk_sections()
  {
    bad_container_ = table_failure::bad_note_section;
    uint64_t table = header_.e_shoff;
    if (table == 0)
      return walk_state::go_on;
    uint64_t entry_size = section_entry_size(header_);
    if (!section_table_starts_within(header_, size_))
      return fail(table_failure::bad_section_headers);
    unsigned char e[max_table_entry];
    uint64_t count = header_.e_shnum;
    if (count == 0) {
      // Too many sections for e_shnum: section 0 holds the count.
      if (read(table, entry_size, e, table_failure::unreadable_section_headers) != walk_state::go_on)
        return walk_state::fault;
      count = decode_section(header_, e).size;
      if (count == 0)
        return walk_state::go_on;
    }
    if (!section_count_fits(header_, size_, count))
      return fail(table_failure::bad_section_headers);
    for (uint64_t i = 0; i < count; ++i) {
      if (read(table + i * entry_size, entry_size, e, table_failure::unreadable_section_headers) !=
          walk_state::go_on)
        return walk_state::fault;
      section_entry s = decode_section(header_, e);
      if (s.type != SHT_NOTE || s.size == 0)
        continue;
      std::optional<uint64_t> unit = note_unit(s.align, rules_);
      extent note{s.offset, s.size};
      if (!lies_within(note, size_) || !unit || covers_headers(note, count))
        return fail(table_failure::bad_note_section);
      walk_state r = walk_notes(note, *unit);
      if (r != walk_state::go_on)
        return r;
    }
    return walk_state::go_on;
  }

  property_source &source_;
  uint64_t size_;
  const elf_file_header &header_;
  const property_request &request_;
  note_rules rules_;
  property_plan plan_;
  size_t missing_ = 0;
  table_failure bad_container_ = table_failure::bad_note_segment;
  table_fault fault_;
};

// Each present property whose bits change, and each absent one that a bit
// is to be set in.
void record_property_fields(property_plan &plan, byte_order order, const property_request &request)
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
      plan.fields.push_back(
          {field, {p.offset, 4}, p.before, p.after, field_bytes::of(before), field_bytes::of(after)});
    } else if (!p.present && request[k].set != 0) {
      plan.fields.push_back({field, {}, std::nullopt, request[k].set, {}, {}});
    }
  }
}

}  // namespace

expected<property_plan, table_fault> plan_property_edit(property_source &source, uint64_t size,
                                                           const elf_file_header &header,
                                                           const property_request &request, note_rules rules)
{
  expected<property_plan, table_fault> planned = planner(source, size, header, request, rules).run();
  if (!planned)
    return planned;
  property_plan plan = std::move(planned).value();
  record_property_fields(plan, header.order, request);
  return plan;
}

}  // namespace hexquill
