#include "edit/edit_object.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "edit/field_writer.h"
#include "edit/hardening_step.h"
#include "edit/member_header_edit.h"
#include "edit/object_verdict.h"
#include "edit/property_edit.h"
#include "edit/stack_edit.h"
#include "edit/stream_source.h"
#include "elf/stack_mark.h"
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

object_outcome outcome_of(const header_outcome &edit, uint64_t base)
{
  object_outcome outcome;
  outcome.verdict = edit.verdict;
  outcome.base = base;
  outcome.reached = true;
  outcome.header_read = edit.read.has_value();
  // A header that was not planned changes nothing: after is as read.
  outcome.before = edit.read.value_or(header_fields{});
  outcome.after = edit.planned ? edit.plan.after : outcome.before;
  return outcome;
}

// The most one member can plan: two member headers, the ELF header, the
// properties and the stack mark's bytes.
static_assert(change_list_capacity >= 2 * 4 + std::size(header_field_places) + property_kind_count + max_stack_marks);

// One object's edit as it goes: what was read, the facts the verdict is
// decided from, the record of changes in the order they are written, and
// the member headers planned before it (under --deterministic).
struct object_edit {
  const edit_context &context;
  const char *name;
  object_in_stream object;
  header_outcome header;
  object_facts facts;
  change_list &changes;
  member_header_step *members;
  size_t header_at = 0;  // where the ELF header's changes start in the record
};

// The type as read decides, not a type that was just written.
bool policy_reaches(const property_policy &policy, object_role role, const elf_file_header &header)
{
  return !policy.executables_only ||
         (role == object_role::file_argument && (header.e_type == ET_EXEC || header.e_type == ET_DYN));
}

// The member header image that ends where the object starts, in the
// object's stream: a member's own header in a regular archive, or a
// reference's header in the archive it points into.
planned_member_header *header_before_object(object_edit &edit)
{
  if (edit.members == nullptr)
    return nullptr;
  for (size_t k = 0; k < edit.members->header_count; ++k) {
    planned_member_header &h = edit.members->headers[k];
    if (h.stream == &edit.object.stream && h.place.offset + h.place.size == edit.object.base &&
        h.first + h.count == edit.header_at)
      return &h;
  }
  return nullptr;
}

// Writes what is planned and not yet written, unless the request only
// checks: the member headers, then the object's fields. Each planned image
// goes out in one write; a member header right before the ELF header goes
// out with it.
status write_planned(object_edit &edit)
{
  if (!writes_files(edit.context.request))
    return status::ok;
  bool pending = false;
  for (const field_change &change : edit.changes.view())
    pending = pending || (change.writable() && !change.left_in_file());
  if (!pending)
    return status::ok;
  planned_image images[3];
  size_t count = 0;
  // A member header followed by the ELF header in one stream: one image.
  unsigned char both[ar_header_size + elf64_header_size];
  planned_member_header *joined = edit.header.planned ? header_before_object(edit) : nullptr;
  if (edit.members != nullptr)
    for (size_t k = 0; k < edit.members->header_count; ++k) {
      const planned_member_header &h = edit.members->headers[k];
      if (&h != joined)
        images[count++] = {h.place, {h.bytes, ar_header_size}, h.stream, h.first, h.count};
    }
  if (edit.header.planned) {
    const header_plan &plan = edit.header.plan;
    size_t size = plan.header.is_64bit() ? elf64_header_size : elf32_header_size;
    size_t fields = plan.field_count;
    if (joined != nullptr) {
      memcpy(both, joined->bytes, ar_header_size);
      memcpy(both + ar_header_size, plan.image, size);
      images[count++] = {{joined->place.offset, ar_header_size + size}, {both, ar_header_size + size},
                         &edit.object.stream, joined->first, joined->count + fields};
    } else {
      images[count++] = {{edit.object.base, size}, {plan.image, size}, &edit.object.stream, edit.header_at, fields};
    }
  }
  return write_changes(edit.context, edit.name, edit.object.stream, edit.changes.view(), {images, count});
}

void plan_features(object_edit &edit, const property_policy &policy)
{
  std::optional<property_step> step =
      plan_object_properties(edit.context, edit.name, edit.object, edit.header.plan.header, policy, edit.changes);
  if (!step) {
    edit.facts.failed = true;
    return;
  }
  edit.facts.properties = step->facts;
}

// The stack mark and the properties, all planned before anything is
// written: a mark that fails leaves the object as it was, header included.
void plan_marks(object_edit &edit, const property_policy &policy)
{
  const edit_context &context = edit.context;
  const elf_file_header &header = edit.header.plan.header;
  // An object of a file of its own is bounded by the file's size.
  if (!edit.object.size)
    edit.object.size = object_file_size(context, edit.name, edit.object.stream);
  if (!edit.object.size) {
    edit.facts.failed = true;
    return;
  }
  std::optional<stack_step> stack;
  if (context.request.policies.stack_asked) {
    stack = plan_object_stack(context, edit.name, edit.object, header);
    if (!stack) {
      edit.facts.failed = true;
      return;
    }
    edit.facts.stack = stack->facts;
  }
  if (context.request.policies.properties_asked)
    plan_features(edit, policy);
  if (stack && !edit.facts.failed)
    record_stack_changes(stack->plan, stack->executable, edit.object.base, edit.changes);
}

// The stack mark as the inventory read it.
stack_reading stack_reading_of(const stack_mark_read &stack)
{
  bool executable = stack.state == stack_state::executable ||
                    (stack.state == stack_state::absent && stack.absent_means_executable);
  return {stack.reached, executable};
}

// What the inventory reads of one object: its marks, placed in the file,
// and its hardening readings, through one source, so that the tables the
// marks were read from are not read again.
struct inventory_read {
  object_marks marks;
  hardening_step hardening;
};

// Nothing after a message about the marks; a failed hardening reading is
// in the step, with what it could read.
std::optional<inventory_read> read_inventory(object_edit &edit)
{
  const edit_context &context = edit.context;
  const elf_file_header &header = edit.header.plan.header;
  if (!edit.object.size)
    edit.object.size = object_file_size(context, edit.name, edit.object.stream);
  if (!edit.object.size)
    return std::nullopt;
  stream_source source(edit.object.stream, {edit.object.base, *edit.object.size}, edit.object.piece);
  expected<object_marks, table_fault> read = read_object_marks(source, *edit.object.size, header);
  if (!read) {
    report_table_fault(context.sink, edit.name, header, read.error());
    return std::nullopt;
  }
  inventory_read out{*read, {}};
  out.hardening = read_object_hardening(context, edit.name, source, edit.object, header,
                                        stack_reading_of(out.marks.stack));
  for (carried_property &property : out.marks.properties)
    if (property.mark)
      property.mark->place.offset += edit.object.base;
  if (out.marks.stack.place.size != 0)
    out.marks.stack.place.offset += edit.object.base;
  return out;
}

// Beside a change, --require judges the object once its own edit is done,
// as the file then holds it. Nothing for an object that failed before.
void judge_requirements(object_edit &edit, object_outcome &outcome)
{
  const edit_context &context = edit.context;
  if (context.request.writes == write_policy::inventory || !context.request.policies.readings_required)
    return;
  if (outcome.verdict == object_verdict::failed || outcome.verdict == object_verdict::passed_over)
    return;
  if (!edit.object.size)
    edit.object.size = object_file_size(context, edit.name, edit.object.stream);
  if (!edit.object.size) {
    outcome.verdict = object_verdict::failed;
    return;
  }
  stream_source source(edit.object.stream, {edit.object.base, *edit.object.size}, edit.object.piece);
  hardening_step step = read_object_hardening(context, edit.name, source, edit.object, edit.header.plan.header,
                                              std::nullopt);
  outcome.hardening = step.reading;
  outcome.unmet = step.unmet;
  if (step.failed)
    outcome.verdict = object_verdict::failed;
}

// The parts after the header, as the request orders them: under --mark
// and --unmark nothing is written before every part is planned; otherwise
// the headers go first (the x86 feature options read the notes after
// them). What the inventory reads, when it reads, goes to inventory.
void edit_planned_object(object_edit &edit, object_role role, std::optional<inventory_read> &inventory)
{
  const edit_request &request = edit.context.request;
  const edit_policies &policies = request.policies;
  const property_policy &policy = policies.properties;
  // A member header that cannot be set fails the member: nothing of it is
  // written, and nothing more needs planning.
  if (edit.facts.members.failed)
    return;
  if (request.writes == write_policy::inventory) {
    inventory = read_inventory(edit);
    edit.facts.failed = !inventory || inventory->hardening.failed;
  } else if (policies.steps != object_steps::marks && write_planned(edit) != status::ok)
    edit.facts.failed = true;
  else if (!policy_reaches(policy, role, edit.header.plan.header))
    edit.facts.unreached = true;
  else if (policies.steps == object_steps::features)
    plan_features(edit, policy);
  else if (policies.steps == object_steps::marks)
    plan_marks(edit, policy);
}

}  // namespace

header_outcome read_and_plan_header(const edit_context &context, const char *name, file_stream &stream,
                                    extent object, change_list &record)
{
  // The plan is filled in place: it is meaningful only once planned.
  header_outcome result;
  result.verdict = object_verdict::failed;
  unsigned char bytes[elf64_header_size];
  uint64_t limit = object.size;
  // A header that runs past the object would borrow the bytes after it;
  // the widest header is read in one go, and what its class needs kept.
  size_t wanted = limit < elf64_header_size ? static_cast<size_t>(limit) : elf64_header_size;
  if (!stream.seek(static_cast<int64_t>(object.offset))) {
    error(context.sink, "%s: Failed to seek to ELF header\n", name);
    return result;
  }
  std::optional<size_t> got = read_header_bytes(context, name, stream, {bytes, wanted});
  if (!got)
    return result;
  size_t have = *got;
  size_t size = have >= elf_ident_size ? header_size_for({bytes, elf_ident_size}) : 0;
  // The identity alone when the class's header does not fit.
  if (have >= elf_ident_size)
    have = size != 0 && have >= size ? size : elf_ident_size;

  size_t first = record.size();
  if (std::optional<header_fault> fault = plan_header_edit({bytes, have}, context.request.header, result.plan, record)) {
    result.verdict = report_header_fault(context, name, *fault);
    result.read = fault->read;
    return result;
  }
  for (field_change &change : record.view().subspan(first))
    change.place.offset += object.offset;
  result.read = result.plan.before;
  result.verdict = result.plan.changes ? object_verdict::changed : object_verdict::unchanged;
  result.planned = true;
  return result;
}

object_outcome edit_object(const edit_context &context, const char *name, object_in_stream object,
                           object_role role, change_list &changes, member_header_step *members)
{
  const edit_request &request = context.request;
  size_t header_at = changes.size();
  object_edit edit{context,
                   name,
                   object,
                   read_and_plan_header(context, name, object.stream, {object.base, object.size.value_or(UINT64_MAX)},
                                        changes),
                   {},
                   changes,
                   members,
                   header_at};
  if (members != nullptr)
    edit.facts.members = members->facts;
  // One piece buffer for every read of the object's tables, this call's own.
  unsigned char piece[default_piece_size];
  edit.object.piece = piece;
  object_outcome outcome = outcome_of(edit.header, object.base);
  edit.facts.header = edit.header.verdict;
  std::optional<inventory_read> inventory;
  if (edit.header.planned)
    edit_planned_object(edit, role, inventory);
  outcome.verdict = decide_verdict(edit.facts, request);
  if (outcome.verdict != object_verdict::failed && write_planned(edit) != status::ok)
    outcome.verdict = object_verdict::failed;
  outcome.changes = edit.changes.view();
  if (inventory) {
    outcome.marks = inventory->marks;
    outcome.hardening = inventory->hardening.reading;
    outcome.unmet = inventory->hardening.unmet;
  }
  if (edit.header.planned)
    judge_requirements(edit, outcome);
  edit.object.piece = {};
  return outcome;
}

status close_after_edit(diag_sink &sink, file_stream &stream, const char *name, const char *what)
{
  sys_result closed = stream.close_edited();
  if (closed)
    return status::ok;
  error(sink, "%s: Failed to update %s: %s\n", name, what, system_error_text(closed.error()).c_str());
  return status::failed;
}

}  // namespace hexquill
