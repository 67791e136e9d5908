// Which mark counts where there are several follows the programs that act
// on it: the loader takes the flags of the last PT_GNU_STACK it meets while
// walking the program headers, so that one is read and written. Of several
// sections named .note.GNU-stack one system linker reads the first and
// another any that asks for code: the stack counts as executable when any
// does, clearing clears each, and setting sets the first.
#include "elf/stack_mark.h"

#include <cstring>
#include <span>
#include <utility>

#include "elf/property_names.h"
#include "elf/table_walk.h"

namespace hexquill {

const char *stack_mark_advice(bool executable)
{
  return executable ? execstack_build
                    : "assemble with -Wa,--noexecstack or as --noexecstack, or link with -Wl,-z,noexecstack";
}


namespace {

constexpr uint32_t PT_GNU_STACK = 0x6474e551;
constexpr uint32_t PF_X = stack_mark_bit(mark_place::stack_segment);
constexpr uint32_t SHF_EXECINSTR = stack_mark_bit(mark_place::stack_section);
// Only the flag word's lowest byte is planned.
static_assert(PF_X != 0 && PF_X < 0x100 && SHF_EXECINSTR != 0 && SHF_EXECINSTR < 0x100);
constexpr char stack_section[] = ".note.GNU-stack";  // with its zero: 16 bytes

// The byte of a width-byte word that holds bit (below 8), at word.
uint64_t flag_byte(byte_order order, uint64_t word, unsigned width)
{
  return order == byte_order::big ? word + width - 1 : word;
}

// What a machine's system linker makes of an object without
// .note.GNU-stack, and its C library's loader of a program or library
// without PT_GNU_STACK: on each machine listed both give an executable
// stack, or neither does. A machine not listed gets one, the older default.
struct absent_mark_row {
  unsigned machine;
  bool executable;
};
constexpr absent_mark_row absent_mark_table[] = {
    {EM_386, true},      {EM_PPC64, false},  {EM_S390, true},   {EM_ARM, true},
    {EM_X86_64, true},   {EM_AARCH64, false}, {EM_RISCV, false},
};

class stack_planner {
public:
  stack_planner(property_source &source, uint64_t size, const elf_file_header &header, bool executable)
      : walk_(source, size, header), header_(header), executable_(executable)
  {
  }

  expected<stack_plan, table_fault> run()
  {
    walk_state s = walk_state::go_on;
    if (header_.e_type == ET_EXEC || header_.e_type == ET_DYN)
      s = walk_segments();
    else if (header_.e_type == ET_REL)
      s = walk_sections();
    else
      return plan_;
    if (s == walk_state::fault)
      return unexpected<table_fault>{walk_.fault()};
    plan_.reached = true;
    if (!plan_.present)
      plan_.executable = absent_stack_mark_executable(header_.e_machine);
    return plan_;
  }

private:
  uint64_t word(const unsigned char *bytes, unsigned width) const { return read_field(header_.order, bytes, width); }

  walk_state add_byte(uint64_t offset, unsigned char before, unsigned char bit)
  {
    if (plan_.count == max_stack_marks)
      return walk_.fail(table_failure::too_many_marks);
    auto after = static_cast<unsigned char>(executable_ ? before | bit : before & ~bit);
    plan_.bytes[plan_.count++] = {offset, before, after};
    return walk_state::go_on;
  }

  walk_state walk_segments()
  {
    // A table over the ELF header would have the flag written into the
    // fields that locate everything else.
    if (overlaps(segment_table_run(header_), file_header_run(header_)))
      return walk_.fail(table_failure::bad_program_headers);
    uint64_t flags_at = segment_flags_at(header_);
    extent last;
    unsigned char last_flags[4] = {};
    walk_state s = walk_.each_segment([&](uint64_t at, const unsigned char *e) {
      if (decode_segment(header_, e).type == PT_GNU_STACK) {
        plan_.present = true;
        last = {at + flags_at, sizeof last_flags};
        memcpy(last_flags, e + flags_at, sizeof last_flags);
      }
      return walk_state::go_on;
    });
    if (s != walk_state::go_on || !plan_.present)
      return s;
    // Nor may the flag lie in the section header table (with e_shnum 0 its
    // first entry is there).
    uint64_t sections = header_.e_shnum == 0 ? 1 : header_.e_shnum;
    if (overlaps(last, section_table_run(header_, sections)))
      return walk_.fail(table_failure::bad_program_headers);
    plan_.executable = (word(last_flags, 4) & PF_X) != 0;
    plan_.mark_byte = flag_byte(header_.order, last.offset, 4);
    if (plan_.executable == executable_)
      return walk_state::go_on;
    uint64_t byte = flag_byte(header_.order, last.offset, 4);
    return add_byte(byte, last_flags[byte - last.offset], PF_X);
  }

  // Whether the name at offset of the names table is the stack section's.
  // The bytes compared must end in a zero before the table does.
  expected<bool, table_fault> is_stack_name(uint64_t offset)
  {
    if (offset >= names_.size)
      return unexpected<table_fault>{{table_failure::bad_name_offset, 0}};
    uint64_t left = names_.size - offset;
    size_t length = left < sizeof stack_section ? static_cast<size_t>(left) : sizeof stack_section;
    unsigned char name[sizeof stack_section];
    if (read_name(offset, {name, length}) != walk_state::go_on)
      return unexpected<table_fault>{walk_.fault()};
    if (length < sizeof stack_section && memchr(name, 0, length) == nullptr)
      return unexpected<table_fault>{{table_failure::unterminated_name, 0}};
    return length == sizeof stack_section && memcmp(name, stack_section, sizeof stack_section) == 0;
  }

  // Whether the window holds length bytes at offset of the names table.
  bool in_window(uint64_t offset, size_t length) const
  {
    return offset >= window_.offset && offset - window_.offset <= window_.size &&
           length <= window_.size - (offset - window_.offset);
  }

  // Names are served from a window of the names table, so that names in
  // any order cost one read per window rather than one each.
  walk_state read_name(uint64_t offset, std::span<unsigned char> out)
  {
    if (!in_window(offset, out.size())) {
      uint64_t start = offset - offset % sizeof window_bytes_;
      uint64_t left = names_.size - start;
      window_ = {start, left < sizeof window_bytes_ ? left : sizeof window_bytes_};
      std::span<unsigned char> fill{window_bytes_, static_cast<size_t>(window_.size)};
      if (walk_.read(names_.offset + start, fill, table_failure::unreadable_names) != walk_state::go_on) {
        window_.size = 0;
        return walk_state::fault;
      }
      // A name across the window's end is read on its own.
      if (!in_window(offset, out.size()))
        return walk_.read(names_.offset + offset, out, table_failure::unreadable_names);
    }
    memcpy(out.data(), window_bytes_ + (offset - window_.offset), out.size());
    return walk_state::go_on;
  }

  // The names table, by its index in the header or, where that does not
  // fit, in section 0; none for index 0.
  walk_state locate_names(const section_table &table)
  {
    uint64_t index = header_.e_shstrndx == SHN_XINDEX ? table.zero.link : header_.e_shstrndx;
    if (index == 0)
      return walk_state::go_on;
    if (index >= table.count)
      return walk_.fail(table_failure::bad_name_table_index);
    unsigned char e[max_table_entry];
    std::span<unsigned char> entry{e, static_cast<size_t>(table.entry_size)};
    if (walk_.read(table.offset + index * table.entry_size, entry, table_failure::unreadable_section_headers) !=
        walk_state::go_on)
      return walk_state::fault;
    section_entry names = decode_section(header_, e);
    if (!lies_within(names.contents, walk_.size()))
      return walk_.fail(table_failure::bad_name_table);
    names_ = names.contents;
    has_names_ = true;
    return walk_state::go_on;
  }

  // The section header at at, whose bytes are entry.
  walk_state visit_section(uint64_t at, const unsigned char *entry)
  {
    expected<bool, table_fault> named = is_stack_name(decode_section(header_, entry).name);
    if (!named)
      return walk_.fail(named.error().what, named.error().error_number);
    if (!*named)
      return walk_state::go_on;
    extent flags{at + section_flags_at, header_.is_64bit() ? 8u : 4u};
    if (overlaps(flags, segment_table_run(header_)))
      return walk_.fail(table_failure::bad_section_headers);
    note_stack_section(flags.offset, entry + section_flags_at);
    return walk_state::go_on;
  }

  walk_state walk_sections()
  {
    // The table overlaps the ELF header exactly when its first entry does.
    if (overlaps(section_table_run(header_, 1), file_header_run(header_)))
      return walk_.fail(table_failure::bad_section_headers);
    section_table table;
    walk_state opened = walk_.open_sections(table, true);
    if (opened != walk_state::go_on)
      return opened == walk_state::complete ? walk_state::go_on : opened;
    walk_state located = locate_names(table);
    // Without a names table no section has a name.
    if (located != walk_state::go_on || !has_names_)
      return located;
    walk_state s = walk_.each_section(table, 1, table_walk::section_batch_limit,
                                      [this](uint64_t at, const unsigned char *e) { return visit_section(at, e); });
    return s == walk_state::go_on ? finish_sections() : s;
  }

  // A section named .note.GNU-stack whose sh_flags word is at offset.
  void note_stack_section(uint64_t offset, const unsigned char *flags)
  {
    unsigned width = header_.is_64bit() ? 8 : 4;
    bool marked = (word(flags, width) & SHF_EXECINSTR) != 0;
    uint64_t byte = flag_byte(header_.order, offset, width);
    if (!plan_.present)
      first_ = {byte, flags[byte - offset], 0};
    // The first that asks for code decides, else the first.
    if (!plan_.present || (marked && !any_marked_))
      plan_.mark_byte = byte;
    plan_.present = true;
    any_marked_ = any_marked_ || marked;
    // Clearing clears every one that asks for code; kept until the walk
    // ends, so that a fault later writes nothing.
    if (marked && !executable_ && add_byte(byte, flags[byte - offset], SHF_EXECINSTR) != walk_state::go_on)
      overflow_ = true;
  }

  walk_state finish_sections()
  {
    if (overflow_)
      return walk_.fail(table_failure::too_many_marks);
    if (!plan_.present)
      return walk_state::go_on;
    plan_.executable = any_marked_;
    if (executable_ && !any_marked_)
      return add_byte(first_.offset, first_.before, SHF_EXECINSTR);
    return walk_state::go_on;
  }

  table_walk walk_;
  const elf_file_header &header_;
  bool executable_;
  stack_plan plan_;
  bool has_names_ = false;
  extent names_;
  bool any_marked_ = false;
  bool overflow_ = false;
  stack_byte first_;
  unsigned char window_bytes_[4096];
  extent window_;
};

}  // namespace

void record_stack_changes(const stack_plan &plan, bool executable, uint64_t base, change_list &record)
{
  if (!plan.reached)
    return;
  // At most max_stack_marks bytes: the record has room for them.
  for (size_t i = 0; i < plan.count; ++i) {
    const stack_byte &b = plan.bytes[i];
    (void)record.append({stack_mark_field, {base + b.offset, 1}, plan.executable, executable,
                         field_bytes::of({&b.before, 1}), field_bytes::of({&b.after, 1})});
  }
  if (!plan.present && plan.executable != executable)
    (void)record.append({stack_mark_field, {base, 0}, std::nullopt, executable, {}, {}});
}

bool absent_stack_mark_executable(uint32_t machine)
{
  for (const absent_mark_row &row : absent_mark_table)
    if (row.machine == machine)
      return row.executable;
  return true;
}

expected<stack_plan, table_fault> plan_stack_mark(property_source &source, uint64_t size,
                                                  const elf_file_header &header, bool executable)
{
  return stack_planner(source, size, header, executable).run();
}

}  // namespace hexquill
