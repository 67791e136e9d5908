// Which mark counts where there are several follows the programs that act
// on it: the loader takes the flags of the last PT_GNU_STACK it meets while
// walking the program headers, so that one is read and written. Of several
// sections named .note.GNU-stack one system linker reads the first and
// another any that asks for code: the stack counts as executable when any
// does, clearing clears each, and setting sets the first.
#include "elf/stack_mark.h"

#include <cstring>
#include <utility>

namespace hexquill {

const char *stack_mark_advice(bool executable)
{
  return executable ? "assemble with -Wa,--execstack or as --execstack, or link with -Wl,-z,execstack"
                    : "assemble with -Wa,--noexecstack or as --noexecstack, or link with -Wl,-z,noexecstack";
}


namespace {

constexpr uint32_t PT_GNU_STACK = 0x6474e551;
constexpr uint32_t PF_X = 1;
constexpr uint64_t SHF_EXECINSTR = 4;
// Section headers are read this many at a time, the names between batches.
constexpr uint64_t shdr_batch = 64;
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
      : source_(source), size_(size), header_(header), executable_(executable)
  {
  }

  expected<stack_plan, table_fault> run()
  {
    bool ok = true;
    if (header_.e_type == ET_EXEC || header_.e_type == ET_DYN)
      ok = walk_segments();
    else if (header_.e_type == ET_REL)
      ok = walk_sections();
    else
      return plan_;
    if (!ok)
      return unexpected<table_fault>{fault_};
    plan_.reached = true;
    if (!plan_.present)
      plan_.executable = absent_stack_mark_executable(header_.e_machine);
    return plan_;
  }

private:
  bool fail(table_failure what, int error_number = 0)
  {
    fault_ = {what, error_number};
    return false;
  }

  bool read(uint64_t offset, size_t length, unsigned char *out, table_failure unreadable)
  {
    sys_result done = source_.read(offset, length, out);
    return done ? true : fail(unreadable, done.error());
  }

  uint64_t word(const unsigned char *bytes, unsigned width) const { return read_field(header_.order, bytes, width); }

  bool add_byte(uint64_t offset, unsigned char before, unsigned char bit)
  {
    if (plan_.count == max_stack_marks)
      return fail(table_failure::too_many_marks);
    auto after = static_cast<unsigned char>(executable_ ? before | bit : before & ~bit);
    plan_.bytes[plan_.count++] = {offset, before, after};
    return true;
  }

  bool walk_segments()
  {
    uint64_t count = header_.e_phnum;
    if (count == 0)
      return true;
    uint64_t entry_size = segment_entry_size(header_);
    // A table over the ELF header would have the flag written into the
    // fields that locate everything else.
    if (!segment_table_fits(header_, size_) || overlaps(segment_table_run(header_), file_header_run(header_)))
      return fail(table_failure::bad_program_headers);
    uint64_t flags_at = segment_flags_at(header_);
    uint64_t last = 0;
    unsigned char last_flags[4] = {};
    for (uint64_t i = 0; i < count; ++i) {
      unsigned char e[max_table_entry];
      uint64_t at = header_.e_phoff + i * entry_size;
      if (!read(at, entry_size, e, table_failure::unreadable_program_headers))
        return false;
      if (decode_segment(header_, e).type != PT_GNU_STACK)
        continue;
      plan_.present = true;
      last = at + flags_at;
      memcpy(last_flags, e + flags_at, 4);
    }
    if (!plan_.present)
      return true;
    // Nor may the flag lie in the section header table (with e_shnum 0 its
    // first entry is there).
    uint64_t sections = header_.e_shnum == 0 ? 1 : header_.e_shnum;
    if (overlaps({last, 4}, section_table_run(header_, sections)))
      return fail(table_failure::bad_program_headers);
    plan_.executable = (word(last_flags, 4) & PF_X) != 0;
    if (plan_.executable == executable_)
      return true;
    uint64_t byte = flag_byte(header_.order, last, 4);
    return add_byte(byte, last_flags[byte - last], PF_X);
  }

  // Whether the name at offset of the names table is the stack section's.
  // The bytes compared must end in a zero before the table does.
  expected<bool, table_fault> is_stack_name(uint64_t offset)
  {
    if (offset >= names_size_)
      return unexpected<table_fault>{{table_failure::bad_name_offset, 0}};
    uint64_t left = names_size_ - offset;
    size_t length = left < sizeof stack_section ? static_cast<size_t>(left) : sizeof stack_section;
    unsigned char name[sizeof stack_section];
    if (!read_name(offset, length, name))
      return unexpected<table_fault>{fault_};
    if (length < sizeof stack_section && memchr(name, 0, length) == nullptr)
      return unexpected<table_fault>{{table_failure::unterminated_name, 0}};
    return length == sizeof stack_section && memcmp(name, stack_section, sizeof stack_section) == 0;
  }

  // Names are served from a window of the names table, so that names in
  // any order cost one read per window rather than one each.
  bool read_name(uint64_t offset, size_t length, unsigned char *out)
  {
    if (!(offset >= window_start_ && offset - window_start_ <= window_length_ &&
          length <= window_length_ - (offset - window_start_))) {
      uint64_t start = offset - offset % sizeof window_;
      uint64_t left = names_size_ - start;
      window_length_ = static_cast<size_t>(left < sizeof window_ ? left : sizeof window_);
      window_start_ = start;
      if (!read(names_offset_ + start, window_length_, window_, table_failure::unreadable_names)) {
        window_length_ = 0;
        return false;
      }
      // A name across the window's end is read on its own.
      if (length > window_length_ - (offset - window_start_))
        return read(names_offset_ + offset, length, out, table_failure::unreadable_names);
    }
    memcpy(out, window_ + (offset - window_start_), length);
    return true;
  }

  // The section count and the names table's index, from the header or,
  // where they do not fit, from section 0.
  bool locate_names(uint64_t table, uint64_t entry_size, uint64_t &count)
  {
    unsigned char e[max_table_entry];
    if (!read(table, entry_size, e, table_failure::unreadable_section_headers))
      return false;
    section_entry zero = decode_section(header_, e);
    count = section_count(header_, zero);
    if (!section_count_fits(header_, size_, count))
      return fail(table_failure::bad_section_headers);
    uint64_t index = header_.e_shstrndx == SHN_XINDEX ? zero.link : header_.e_shstrndx;
    if (index == 0)
      return true;
    if (index >= count)
      return fail(table_failure::bad_name_table_index);
    if (!read(table + index * entry_size, entry_size, e, table_failure::unreadable_section_headers))
      return false;
    section_entry names = decode_section(header_, e);
    if (!lies_within({names.offset, names.size}, size_))
      return fail(table_failure::bad_name_table);
    names_offset_ = names.offset;
    names_size_ = names.size;
    has_names_ = true;
    return true;
  }

  bool walk_sections()
  {
    uint64_t table = header_.e_shoff;
    if (table == 0)
      return true;
    uint64_t entry_size = section_entry_size(header_);
    // The table overlaps the ELF header exactly when its first entry does.
    if (!section_table_starts_within(header_, size_) ||
        overlaps(section_table_run(header_, 1), file_header_run(header_)))
      return fail(table_failure::bad_section_headers);
    uint64_t count = 0;
    if (!locate_names(table, entry_size, count))
      return false;
    // Without a names table no section has a name.
    if (!has_names_)
      return true;
    unsigned char batch[shdr_batch * max_table_entry];
    for (uint64_t first = 1; first < count; first += shdr_batch) {
      uint64_t n = count - first < shdr_batch ? count - first : shdr_batch;
      uint64_t at = table + first * entry_size;
      if (!read(at, static_cast<size_t>(n * entry_size), batch, table_failure::unreadable_section_headers))
        return false;
      for (uint64_t i = 0; i < n; ++i) {
        const unsigned char *e = batch + i * entry_size;
        expected<bool, table_fault> named = is_stack_name(decode_section(header_, e).name);
        if (!named)
          return fail(named.error().what, named.error().error_number);
        if (!*named)
          continue;
        uint64_t flags = at + i * entry_size + section_flags_at;
        if (overlaps({flags, header_.is_64bit() ? 8u : 4u}, segment_table_run(header_)))
          return fail(table_failure::bad_section_headers);
        note_stack_section(flags, e + section_flags_at);
      }
    }
    return finish_sections();
  }

  // A section named .note.GNU-stack whose sh_flags word is at offset.
  void note_stack_section(uint64_t offset, const unsigned char *flags)
  {
    unsigned width = header_.is_64bit() ? 8 : 4;
    bool marked = (word(flags, width) & SHF_EXECINSTR) != 0;
    uint64_t byte = flag_byte(header_.order, offset, width);
    if (!plan_.present)
      first_ = {byte, flags[byte - offset], 0};
    plan_.present = true;
    any_marked_ = any_marked_ || marked;
    // Clearing clears every one that asks for code; kept until the walk
    // ends, so that a fault later writes nothing.
    if (marked && !executable_ && !add_byte(byte, flags[byte - offset], SHF_EXECINSTR))
      overflow_ = true;
  }

  bool finish_sections()
  {
    if (overflow_)
      return fail(table_failure::too_many_marks);
    if (!plan_.present)
      return true;
    plan_.executable = any_marked_;
    if (executable_ && !any_marked_)
      return add_byte(first_.offset, first_.before, SHF_EXECINSTR);
    return true;
  }

  property_source &source_;
  uint64_t size_;
  const elf_file_header &header_;
  bool executable_;
  stack_plan plan_;
  table_fault fault_;
  bool has_names_ = false;
  uint64_t names_offset_ = 0;
  uint64_t names_size_ = 0;
  bool any_marked_ = false;
  bool overflow_ = false;
  stack_byte first_;
  unsigned char window_[4096];
  uint64_t window_start_ = 0;
  size_t window_length_ = 0;
};

void record_stack_fields(stack_plan &plan, bool executable)
{
  for (size_t i = 0; i < plan.count; ++i) {
    const stack_byte &b = plan.bytes[i];
    plan.fields.push_back({field_id::execstack, {b.offset, 1}, plan.executable, executable,
                           field_bytes::of({&b.before, 1}), field_bytes::of({&b.after, 1})});
  }
  if (!plan.present && plan.executable != executable)
    plan.fields.push_back({field_id::execstack, {}, std::nullopt, executable, {}, {}});
}

}  // namespace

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
  expected<stack_plan, table_fault> planned = stack_planner(source, size, header, executable).run();
  if (!planned || !planned->reached)
    return planned;
  stack_plan plan = std::move(planned).value();
  record_stack_fields(plan, executable);
  return plan;
}

}  // namespace hexquill
