#include "elf/table_walk.h"

namespace hexquill {

walk_state table_walk::fail(table_failure what, int error_number)
{
  fault_ = {what, error_number};
  return walk_state::fault;
}

walk_state table_walk::read(uint64_t offset, std::span<unsigned char> out, table_failure unreadable)
{
  sys_result done = source_.read(offset, out);
  return done ? walk_state::go_on : fail(unreadable, done.error());
}

walk_state table_walk::open_sections(section_table &table, bool read_zero)
{
  table.offset = header_.e_shoff;
  if (table.offset == 0)
    return walk_state::complete;
  table.entry_size = section_entry_size(header_);
  if (!section_table_starts_within(header_, size_))
    return fail(table_failure::bad_section_headers);
  table.count = header_.e_shnum;
  if (read_zero || table.count == 0) {
    // Too many sections for e_shnum: section 0 holds the count.
    unsigned char e[max_table_entry];
    if (read(table.offset, {e, static_cast<size_t>(table.entry_size)}, table_failure::unreadable_section_headers) !=
        walk_state::go_on)
      return walk_state::fault;
    table.zero = decode_section(header_, e);
    table.count = section_count(header_, table.zero);
  }
  if (!section_count_fits(header_, size_, table.count))
    return fail(table_failure::bad_section_headers);
  return walk_state::go_on;
}

}  // namespace hexquill
