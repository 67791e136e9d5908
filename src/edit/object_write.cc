#include "edit/object_write.h"

#include "support/diag.h"
#include "support/system_error.h"

namespace hexquill {

void report_table_fault(diag_sink &sink, const char *name, const elf_file_header &header, const table_fault &fault)
{
  const char *notes = header.e_type == ET_REL ? "SHT_NOTE section" : "PT_NOTE segment";
  error_text why = system_error_text(fault.error_number);
  switch (fault.what) {
  case table_failure::bad_program_headers:
    return error(sink, "%s: Invalid program header table\n", name);
  case table_failure::bad_section_headers:
    return error(sink, "%s: Invalid section header table\n", name);
  case table_failure::unreadable_program_headers:
    return error(sink, "%s: Failed to read program headers: %s\n", name, why.c_str());
  case table_failure::unreadable_section_headers:
    return error(sink, "%s: Failed to read section headers: %s\n", name, why.c_str());
  case table_failure::bad_note_segment:
    return error(sink, "%s: Invalid PT_NOTE segment\n", name);
  case table_failure::bad_note_section:
    return error(sink, "%s: Invalid SHT_NOTE section\n", name);
  case table_failure::unreadable_note:
    return error(sink, "%s: Failed to read %s: %s\n", name, notes, why.c_str());
  case table_failure::bad_name_table_index:
    return error(sink, "%s: Invalid section name string table index\n", name);
  case table_failure::bad_name_table:
    return error(sink, "%s: Invalid section name string table\n", name);
  case table_failure::bad_name_offset:
    return error(sink, "%s: Section name offset past the string table\n", name);
  case table_failure::unterminated_name:
    return error(sink, "%s: Section name without a terminating zero\n", name);
  case table_failure::unreadable_names:
    return error(sink, "%s: Failed to read section names: %s\n", name, why.c_str());
  case table_failure::too_many_marks:
    return error(sink, "%s: Too many .note.GNU-stack sections\n", name);
  }
}

std::optional<uint64_t> object_file_size(const edit_context &context, const char *name, file_stream &stream)
{
  expected<int64_t, int> size = stream.size();
  if (!size) {
    error(context.sink, "%s: stat () failed\n", name);
    return std::nullopt;
  }
  return static_cast<uint64_t>(*size < 0 ? 0 : *size);
}

}  // namespace hexquill
