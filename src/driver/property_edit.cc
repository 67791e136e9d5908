#include "driver/property_edit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "driver/edit_object.h"
#include "driver/stream_source.h"
#include "elf/property_names.h"
#include "elf/x86_feature.h"
#include "support/diag.h"
#include "support/system_error.h"

namespace hexquill {

namespace {

// Writes the planned 4 bytes of property k; failed after a message.
status write_property(const edit_context &context, const char *name, file_stream &stream, uint64_t base,
                      byte_order order, size_t k, const planned_property &p)
{
  unsigned char value[4];
  write_field(order, value, p.after, 4);
  sys_result written = stream.seek(static_cast<int64_t>(base + p.offset));
  if (written)
    written = stream.write(value);
  if (written)
    return status::ok;
  error(context.sink, "%s: Failed to update %s property: %s\n", name, property_table[k].label,
        system_error_text(written.error()).c_str());
  return status::failed;
}

void report_fault(diag_sink &sink, const char *name, const elf_file_header &header, const property_fault &fault)
{
  const char *notes = header.e_type == ET_REL ? "SHT_NOTE section" : "PT_NOTE segment";
  switch (fault.what) {
  case property_failure::bad_program_headers:
    error(sink, "%s: Invalid program header table\n", name);
    break;
  case property_failure::bad_note_segment:
    error(sink, "%s: Invalid PT_NOTE segment\n", name);
    break;
  case property_failure::bad_section_headers:
    error(sink, "%s: Invalid section header table\n", name);
    break;
  case property_failure::bad_note_section:
    error(sink, "%s: Invalid SHT_NOTE section\n", name);
    break;
  case property_failure::unreadable_program_headers:
    error(sink, "%s: Failed to read program headers: %s\n", name, system_error_text(fault.error_number).c_str());
    break;
  case property_failure::unreadable_section_headers:
    error(sink, "%s: Failed to read section headers: %s\n", name, system_error_text(fault.error_number).c_str());
    break;
  case property_failure::unreadable_note:
    error(sink, "%s: Failed to read %s: %s\n", name, notes, system_error_text(fault.error_number).c_str());
    break;
  }
}

}  // namespace

std::optional<uint64_t> object_file_size(const edit_context &context, const char *name, file_stream &stream)
{
  expected<int64_t, int> size = stream.size();
  if (!size) {
    error(context.sink, "%s: stat () failed\n", name);
    return std::nullopt;
  }
  return static_cast<uint64_t>(*size < 0 ? 0 : *size);
}

object_verdict unreached_verdict(const edit_request &request, object_verdict verdict)
{
  return verdict == object_verdict::unchanged && !header_change_requested(request) ? object_verdict::passed_over
                                                                                  : verdict;
}

object_outcome edit_properties(const edit_context &context, const char *name, file_stream &stream, uint64_t base,
                               uint64_t size, const elf_file_header &header, object_outcome outcome,
                               const header_plan *pending)
{
  const edit_request &request = context.request;
  stream_source<property_piece> source(stream, base, size);
  expected<property_plan, property_fault> planned = plan_property_edit(source, size, header, request.properties);
  if (!planned) {
    report_fault(context.sink, name, header, planned.error());
    outcome.verdict = object_verdict::failed;
    return outcome;
  }
  const property_plan &plan = *planned;

  bool wanted = false;
  bool changes = false;
  bool missing = false;
  for (size_t k = 0; k < property_kind_count; ++k) {
    const planned_property &p = plan.properties[k];
    if (!p.wanted)
      continue;
    wanted = true;
    property_outcome &o = outcome.properties[k];
    if (p.present) {
      o = {feature_state::found, p.before, p.after, base + p.offset};
      changes = changes || p.before != p.after;
    } else {
      o.state = feature_state::absent;
      // Clearing a bit of an absent property leaves it as wanted; setting
      // one would need a note the object does not have.
      if (request.properties[k].set != 0) {
        missing = true;
        if (request.writes == write_policy::write)
          error(context.sink, "%s: No %s property to mark %s\n", name, property_table[k].label,
                property_mask_text(static_cast<property_kind>(k), request.properties[k].set).c_str());
      }
    }
  }
  if (missing && request.writes == write_policy::write) {
    outcome.verdict = object_verdict::failed;
    return outcome;
  }
  // Nothing asked of this machine: the marks pass it over, and only a
  // header that changes makes it count.
  if (!wanted && outcome.verdict != object_verdict::changed)
    outcome.verdict = object_verdict::passed_over;
  if (changes || missing)
    outcome.verdict = object_verdict::changed;
  if (request.writes == write_policy::check_only)
    return outcome;
  if (pending != nullptr &&
      write_elf_header(context, name, stream, static_cast<int64_t>(base), *pending) != status::ok) {
    outcome.verdict = object_verdict::failed;
    return outcome;
  }
  for (size_t k = 0; k < property_kind_count; ++k) {
    const planned_property &p = plan.properties[k];
    if (!p.wanted || !p.present || p.before == p.after)
      continue;
    if (write_property(context, name, stream, base, header.order, k, p) != status::ok) {
      outcome.verdict = object_verdict::failed;
      return outcome;
    }
  }
  return outcome;
}

object_outcome edit_x86_features(const edit_context &context, const char *path, file_stream &stream,
                                 const elf_file_header &header, object_outcome outcome)
{
  const edit_request &request = context.request;
  bool header_changed = outcome.verdict == object_verdict::changed;
  if (header.e_machine != EM_386 && header.e_machine != EM_X86_64) {
    if (request.unmatched == unmatched_policy::fail)
      error(context.sink, "%s: Not an i386 nor x86-64 ELF file\n", path);
    outcome.verdict = header_changed ? object_verdict::changed : object_verdict::passed_over;
    return outcome;
  }
  std::optional<uint64_t> file_size = object_file_size(context, path, stream);
  if (!file_size) {
    outcome.verdict = object_verdict::failed;
    return outcome;
  }
  uint64_t size = *file_size;
  stream_source<feature_piece> source(stream, 0, size);
  expected<property_plan, property_fault> planned =
      plan_x86_feature_edit(source, size, header, request.enable_features, request.disable_features);
  if (!planned) {
    report_fault(context.sink, path, header, planned.error());
    outcome.verdict = object_verdict::failed;
    return outcome;
  }
  constexpr size_t k = static_cast<size_t>(property_kind::x86_feature_1);
  const planned_property &p = planned->properties[k];
  if (!p.present) {
    outcome.features = feature_state::absent;
    // No property to set a bit in: a difference that a check must show,
    // and an object that an edit cannot change.
    if (request.enable_features != 0 && !header_changed)
      outcome.verdict =
          request.writes == write_policy::check_only ? object_verdict::changed : object_verdict::passed_over;
    return outcome;
  }
  outcome.features = feature_state::found;
  outcome.features_before = p.before;
  outcome.features_after = p.after;
  outcome.features_offset = p.offset;
  if (p.before == p.after)
    return outcome;
  if (request.writes == write_policy::write &&
      write_property(context, path, stream, 0, header.order, k, p) != status::ok) {
    outcome.verdict = object_verdict::failed;
    return outcome;
  }
  outcome.verdict = object_verdict::changed;
  return outcome;
}

}  // namespace hexquill
