#include "edit/hardening_step.h"

#include "edit/stream_source.h"
#include "elf/stack_mark.h"
#include "support/diag.h"
#include "support/system_error.h"

namespace hexquill {

namespace {

// Names of a larger object come through a piece of their own, so that
// reading a symbol's name does not throw away the run of entries in hand.
constexpr size_t names_piece_size = 32 * 1024;

std::optional<stack_reading> stack_of(property_source &source, uint64_t size, const elf_file_header &header)
{
  expected<stack_plan, table_fault> plan = plan_stack_mark(source, size, header, true);
  if (!plan)
    return std::nullopt;
  return stack_reading{plan->reached, plan->executable};
}

}  // namespace

uint32_t unmet_requirements(const hardening_reading &reading, const hardening_requirements &required)
{
  uint32_t unmet = 0;
  for (size_t k = 0; k < hardening_key_count; ++k) {
    if (!required[k])
      continue;
    requirement_verdict verdict = judge(reading, static_cast<hardening_key>(k), *required[k]);
    if (verdict == requirement_verdict::violated || verdict == requirement_verdict::unknown)
      unmet |= uint32_t{1} << k;
  }
  return unmet;
}

hardening_step read_object_hardening(const edit_context &context, const char *name, property_source &tables,
                                     const object_in_stream &object, const elf_file_header &header,
                                     std::optional<stack_reading> stack)
{
  hardening_step step;
  uint64_t size = object.size.value_or(0);
  unsigned char names_piece[names_piece_size];
  stream_source own_names(object.stream, {object.base, size}, names_piece);
  // An object that fits in one piece is read whole by the first read.
  property_source &names = size <= object.piece.size() ? tables : own_names;
  if (!stack)
    stack = stack_of(tables, size, header);
  // A stack mark the stack planner could not read: its fault shows again
  // when the tables are walked below.
  hardening_result read = read_hardening(tables, names, size, header, stack.value_or(stack_reading{}));
  step.reading = read.reading;
  if (!stack)
    step.reading.nx = reading::unknown;
  if (read.fault) {
    report_hardening_fault(context.sink, name, header, *read.fault);
    step.failed = true;
  }
  step.unmet = unmet_requirements(step.reading, context.request.required);
  return step;
}

void report_hardening_fault(diag_sink &sink, const char *name, const elf_file_header &header,
                            const hardening_fault &fault)
{
  if (fault.table)
    return report_table_fault(sink, name, header, *fault.table);
  error_text why = system_error_text(fault.error_number);
  switch (fault.what) {
  case hardening_failure::bad_dynamic_segment:
    return error(sink, "%s: Invalid PT_DYNAMIC segment: it runs past the end of the object\n", name);
  case hardening_failure::unreadable_dynamic:
    return error(sink, "%s: Failed to read the dynamic section: %s\n", name, why.c_str());
  case hardening_failure::unmapped_strings:
    return error(sink, "%s: Invalid dynamic string table: no PT_LOAD maps DT_STRTAB from the file\n", name);
  case hardening_failure::bad_string_offset:
    return error(sink, "%s: Invalid dynamic string: offset past DT_STRSZ\n", name);
  case hardening_failure::unterminated_string:
    return error(sink, "%s: Invalid dynamic string: no terminating zero within DT_STRSZ\n", name);
  case hardening_failure::unreadable_strings:
    return error(sink, "%s: Failed to read the dynamic string table: %s\n", name, why.c_str());
  case hardening_failure::bad_symbol_table:
    return error(sink, "%s: Invalid symbol table\n", name);
  case hardening_failure::bad_symbol_names:
    return error(sink, "%s: Invalid symbol string table\n", name);
  case hardening_failure::bad_symbol_name_offset:
    return error(sink, "%s: Symbol name offset past the string table\n", name);
  case hardening_failure::unterminated_symbol_name:
    return error(sink, "%s: Symbol name without a terminating zero\n", name);
  case hardening_failure::unreadable_symbols:
    return error(sink, "%s: Failed to read the symbol table: %s\n", name, why.c_str());
  }
}

}  // namespace hexquill
