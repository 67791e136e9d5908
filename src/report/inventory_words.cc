#include "report/inventory_words.h"

#include "report/hardening_words.h"
#include "report/report_fields.h"
#include "elf/property_names.h"
#include "support/diag.h"

namespace hexquill {

namespace {

std::string header_words(const header_fields &h)
{
  return value_text(field_of(header_field::machine), h.machine) + ' ' +
         value_text(field_of(header_field::type), h.type) + ' ' + value_text(field_of(header_field::osabi), h.osabi) +
         ' ' + value_text(field_of(header_field::abiversion), h.abiversion);
}

std::string stack_words(stack_state state)
{
  return value_text(stack_mark_field, state == stack_state::executable ? 1 : 0);
}

// A property's bits by name, as its text names them (an unnamed bit in
// hexadecimal), so that a filter without bitwise operators can test one.
void write_bits(json_writer &json, property_kind kind, uint32_t value)
{
  json.key("bits");
  json.begin_array();
  for (uint32_t bit = 1; bit != 0; bit <<= 1)
    if ((value & bit) != 0)
      json.string(property_mask_text(kind, bit));
  json.end_array();
}

// The stack mark is a flag, not a mask: it has no bits.
void write_mark(json_writer &json, const char *key, uint64_t value, const std::string &text, extent place,
                const property_kind *kind = nullptr)
{
  json.key(key);
  json.begin_object();
  json.member_number("value", value);
  if (kind != nullptr)
    write_bits(json, *kind, static_cast<uint32_t>(value));
  json.member("text", text);
  json.member_number("offset", place.offset);
  json.member_number("size", place.size);
  json.end_object();
}

}  // namespace

std::string inventory_line(std::string_view name, const object_outcome &outcome)
{
  if (!outcome.marks)
    return {};
  const object_marks &marks = *outcome.marks;
  std::string line = escaped_name(name) + ": " + header_words(outcome.before);
  for (size_t k = 0; k < property_kind_count; ++k) {
    const carried_property &property = marks.properties[k];
    if (!property.carried)
      continue;
    line += std::string("; ") + property_table[k].label + ' ';
    line += property.mark ? value_text(field_of(static_cast<property_kind>(k)), property.mark->value) : "absent";
  }
  const stack_mark_read &stack = marks.stack;
  if (stack.reached) {
    line += "; execstack ";
    if (stack.state == stack_state::absent)
      line += std::string("absent (") + (stack.absent_means_executable ? "yes" : "no") + ')';
    else
      line += stack_words(stack.state);
  }
  return line + hardening_words(outcome);
}

void write_marks(json_writer &json, const object_outcome &outcome)
{
  if (!outcome.marks)
    return;
  const object_marks &marks = *outcome.marks;
  json.key("marks");
  json.begin_object();
  for (size_t k = 0; k < property_kind_count; ++k) {
    const carried_property &property = marks.properties[k];
    const char *label = property_table[k].label;
    if (!property.carried)
      continue;
    if (!property.mark) {
      json.key(label);
      json.null();
      continue;
    }
    auto kind = static_cast<property_kind>(k);
    write_mark(json, label, property.mark->value, value_text(field_of(kind), property.mark->value),
               property.mark->place, &kind);
  }
  const stack_mark_read &stack = marks.stack;
  if (stack.reached) {
    if (stack.state == stack_state::absent) {
      json.key("execstack");
      json.null();
    } else {
      write_mark(json, "execstack", stack.state == stack_state::executable ? 1 : 0, stack_words(stack.state),
                 stack.place);
    }
    json.member("execstack if absent", stack.absent_means_executable ? "yes" : "no");
  }
  json.end_object();
}

}  // namespace hexquill
