#include "edit/edit_object.h"

#include "edit/property_edit.h"
#include "edit/stack_edit.h"
#include "edit/stream_source.h"
#include "support/system_error.h"

namespace hexquill {

namespace {

// Null for a failure that is no unmatched condition.
const char *unmatched_message(header_failure what)
{
  switch (what) {
  case header_failure::input_class: return "%s: Unmatched input EI_CLASS: %d is not %d\n";
  case header_failure::output_class: return "%s: Unmatched output EI_CLASS: %d is not %d\n";
  case header_failure::input_machine: return "%s: Unmatched e_machine: %d is not %d\n";
  case header_failure::input_type: return "%s: Unmatched e_type: %d is not %d\n";
  case header_failure::input_osabi: return "%s: Unmatched EI_OSABI: %d is not %d\n";
  case header_failure::input_abiversion: return "%s: Unmatched EI_ABIVERSION: %d is not %d\n";
  case header_failure::not_elf:
  case header_failure::truncated:
  case header_failure::unsupported_version: return nullptr;
  }
  return nullptr;
}

// What the planner could not plan, reported as the request wants: an
// object the request does not apply to is passed over without a word under
// --ignore-unmatched, a damaged one fails either way.
object_verdict report_header_fault(const edit_context &context, const char *name, const header_fault &fault)
{
  bool pass_over = context.request.unmatched == unmatched_policy::pass_over;
  switch (fault.what) {
  case header_failure::not_elf:
    if (pass_over)
      return object_verdict::passed_over;
    [[fallthrough]];
  case header_failure::truncated:
    error(context.sink, "%s: Failed to read ELF header\n", name);
    return object_verdict::failed;
  case header_failure::unsupported_version:
    error(context.sink, "%s: Unsupported EI_VERSION: %d is not %d\n", name, fault.object_value, fault.option_value);
    return object_verdict::failed;
  default:
    if (pass_over)
      return object_verdict::passed_over;
    error(context.sink, unmatched_message(fault.what), name, fault.object_value, fault.option_value);
    return object_verdict::failed;
  }
}

// Reads up to out.size() bytes at the stream's position; the count, or
// nothing after a message.
std::optional<size_t> read_header_bytes(const edit_context &context, const char *name, file_stream &stream,
                                        std::span<unsigned char> out)
{
  if (out.empty())
    return size_t{0};
  expected<size_t, int> got = stream.read(out);
  if (!got) {
    error(context.sink, "%s: Failed to read ELF header: %s\n", name, system_error_text(got.error()).c_str());
    return std::nullopt;
  }
  return *got;
}

object_outcome outcome_of(const header_outcome &edit, int64_t offset)
{
  object_outcome outcome;
  outcome.verdict = edit.verdict;
  outcome.base = static_cast<uint64_t>(offset);
  outcome.reached = true;
  outcome.header_read = edit.read.has_value();
  // A header that was not planned changes nothing: after is as read.
  outcome.before = edit.read.value_or(header_fields{});
  outcome.after = edit.planned ? edit.plan.after : outcome.before;
  return outcome;
}

// The type as read decides, not a type that was just written.
bool policy_reaches(const property_policy &policy, object_role role, const elf_file_header &header)
{
  return !policy.executables_only ||
         (role == object_role::file_argument && (header.e_type == ET_EXEC || header.e_type == ET_DYN));
}

// The stack mark and the properties, planned before anything of the object
// is written, then the header (pending, when it changes) and the marks.
object_outcome edit_marks(const edit_context &context, const char *name, const object_in_stream &object,
                          const header_outcome &edit, object_outcome outcome)
{
  const edit_request &request = context.request;
  std::optional<stack_plan> stack;
  if (request.execstack) {
    stack = plan_object_stack(context, name, object, edit.plan.header);
    if (!stack)
      return failed_outcome(outcome);
  }
  const header_plan *pending = edit.plan.changes ? &edit.plan : nullptr;
  if (property_change_requested(request)) {
    outcome = edit_properties(context, name, object, edit.plan.header, outcome, pending);
  } else if (pending != nullptr && request.writes == write_policy::write &&
             write_elf_header(context, name, object.stream, static_cast<int64_t>(object.base), *pending) !=
                 status::ok) {
    return failed_outcome(outcome);
  }
  if (stack && outcome.verdict != object_verdict::failed)
    outcome = apply_stack_plan(context, name, object, *stack, outcome);
  return outcome;
}

}  // namespace

header_outcome plan_and_write_header(const edit_context &context, const char *name, file_stream &stream, int64_t offset,
                               uint64_t limit, header_timing timing)
{
  header_outcome result{object_verdict::failed, {}};
  unsigned char bytes[elf64_header_size];
  // A header that runs past the object would borrow the bytes after it.
  size_t wanted = limit < elf_ident_size ? static_cast<size_t>(limit) : elf_ident_size;
  if (!stream.seek(offset)) {
    error(context.sink, "%s: Failed to seek to ELF header\n", name);
    return result;
  }
  std::optional<size_t> got = read_header_bytes(context, name, stream, {bytes, wanted});
  if (!got)
    return result;
  size_t have = *got;
  size_t size = have == elf_ident_size ? header_size_for({bytes, have}) : 0;
  if (size != 0 && limit >= size) {
    std::optional<size_t> rest = read_header_bytes(context, name, stream, {bytes + have, size - have});
    if (!rest)
      return result;
    have += *rest;
  }

  expected<header_plan, header_fault> planned = plan_header_edit({bytes, have}, context.request.header);
  if (!planned) {
    result.verdict = report_header_fault(context, name, planned.error());
    result.read = planned.error().read;
    return result;
  }
  const header_plan &plan = *planned;
  result.plan = plan;
  result.planned = true;
  result.read = fields_of(plan.header);
  result.verdict = plan.changes ? object_verdict::changed : object_verdict::unchanged;
  if (!plan.changes || context.request.writes == write_policy::check_only || timing == header_timing::later)
    return result;
  if (write_elf_header(context, name, stream, offset, plan) != status::ok)
    result.verdict = object_verdict::failed;
  return result;
}

object_outcome edit_object(const edit_context &context, const char *name, object_in_stream object,
                           object_role role)
{
  const edit_request &request = context.request;
  property_policy policy = property_policy_of(request);
  bool marks = mark_change_requested(request);
  bool features = (request.enable_features | request.disable_features) != 0;
  // A mark that fails leaves the object untouched, its header included.
  auto offset = static_cast<int64_t>(object.base);
  header_outcome edit =
      plan_and_write_header(context, name, object.stream, offset, object.size.value_or(UINT64_MAX),
                            marks && !policy.header_first ? header_timing::later : header_timing::now);
  object_outcome outcome = outcome_of(edit, offset);
  if (edit.verdict == object_verdict::failed || edit.verdict == object_verdict::passed_over || !(marks || features))
    return outcome;
  if (!policy_reaches(policy, role, edit.plan.header)) {
    outcome.verdict = unreached_verdict(request, outcome.verdict);
    return outcome;
  }
  unsigned char piece[default_piece_size];
  object.piece = piece;
  if (features)
    return edit_properties(context, name, object, edit.plan.header, outcome);
  // An object of a file of its own is bounded by the file's size.
  if (!object.size)
    object.size = object_file_size(context, name, object.stream);
  if (!object.size)
    return failed_outcome(outcome);
  return edit_marks(context, name, object, edit, outcome);
}

status close_after_edit(diag_sink &sink, file_stream &stream, const char *name)
{
  sys_result closed = stream.close_edited();
  if (closed)
    return status::ok;
  error(sink, "%s: Failed to update ELF header: %s\n", name, system_error_text(closed.error()).c_str());
  return status::failed;
}

}  // namespace hexquill
