// The one walk of an object's program headers and section headers that
// every planner takes: each table is checked to lie within the object
// before an entry is read, every read goes through the property_source,
// and the first check or read that fails is kept as the walk's fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "elf/elf_header.h"
#include "elf/header_tables.h"
#include "support/extent.h"
#include "support/result.h"

namespace hexquill {

// Where a walk stands: go on, stop because all that was looked for was
// found, or stop at the fault the walk keeps.
enum class walk_state : unsigned char { go_on, complete, fault };

// The section table as the ELF header and section 0 give it.
struct section_table {
  uint64_t offset = 0;  // e_shoff
  uint64_t entry_size = 0;
  uint64_t count = 0;
  section_entry zero{};  // read only when asked for, or when it holds the count
};

class table_walk {
public:
  table_walk(property_source &source, uint64_t size, const elf_file_header &header)
      : source_(source), size_(size), header_(header)
  {
  }

  const elf_file_header &header() const { return header_; }
  uint64_t size() const { return size_; }
  const table_fault &fault() const { return fault_; }

  walk_state fail(table_failure what, int error_number = 0);

  // Fills out from offset; a failed read is the fault unreadable.
  walk_state read(uint64_t offset, std::span<unsigned char> out, table_failure unreadable);

  // Each program header in turn, as visit(where it lies, its bytes), after
  // the whole table is checked to lie within the object; stops at the first
  // visit that does not go on.
  template <typename Visit>
  walk_state each_segment(Visit &&visit)
  {
    uint64_t count = header_.e_phnum;
    if (count == 0)
      return walk_state::go_on;
    if (!segment_table_fits(header_, size_))
      return fail(table_failure::bad_program_headers);
    uint64_t entry_size = segment_entry_size(header_);
    for (uint64_t i = 0; i < count; ++i) {
      unsigned char e[max_table_entry];
      uint64_t at = header_.e_phoff + i * entry_size;
      if (read(at, {e, static_cast<size_t>(entry_size)}, table_failure::unreadable_program_headers) !=
          walk_state::go_on)
        return walk_state::fault;
      walk_state s = visit(at, static_cast<const unsigned char *>(e));
      if (s != walk_state::go_on)
        return s;
    }
    return walk_state::go_on;
  }

  // Finds the section table and its count: complete when the object has
  // none (e_shoff 0). Section 0 is read when read_zero asks for it or when
  // it holds the count (e_shnum 0); then a count of 0 means no sections.
  walk_state open_sections(section_table &table, bool read_zero);

  // The sections from index first on, as visit(where the entry lies, its
  // bytes), batch entries to a read; stops at the first visit that does
  // not go on.
  template <typename Visit>
  walk_state each_section(const section_table &table, uint64_t first, uint64_t batch, Visit &&visit)
  {
    unsigned char entries[section_batch_limit * max_table_entry];
    uint64_t step = batch < section_batch_limit ? batch : section_batch_limit;
    for (; first < table.count; first += step) {
      uint64_t n = table.count - first < step ? table.count - first : step;
      uint64_t at = table.offset + first * table.entry_size;
      std::span<unsigned char> run{entries, static_cast<size_t>(n * table.entry_size)};
      if (read(at, run, table_failure::unreadable_section_headers) != walk_state::go_on)
        return walk_state::fault;
      for (uint64_t i = 0; i < n; ++i) {
        const unsigned char *entry = entries + i * table.entry_size;
        walk_state s = visit(at + i * table.entry_size, entry);
        if (s != walk_state::go_on)
          return s;
      }
    }
    return walk_state::go_on;
  }

  // The most section headers one read takes.
  static constexpr uint64_t section_batch_limit = 64;

private:
  property_source &source_;
  uint64_t size_;
  const elf_file_header &header_;
  table_fault fault_;
};

}  // namespace hexquill
