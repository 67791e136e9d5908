#include "report/inventory_words.h"

#include "report/json_text.h"
#include "report/report_fields.h"
#include "support/diag.h"

namespace hexquill {

namespace {

std::string header_words(const header_fields &h)
{
  return value_text(field_id::e_machine, h.machine) + ' ' + value_text(field_id::e_type, h.type) + ' ' +
         value_text(field_id::ei_osabi, h.osabi) + ' ' + value_text(field_id::ei_abiversion, h.abiversion);
}

const char *stack_words(stack_state state)
{
  return state == stack_state::executable ? "yes" : "no";
}

void append_mark(std::string &out, const char *key, uint64_t value, const std::string &text, extent place)
{
  append_key(out, key);
  out += "{\"value\": " + std::to_string(value);
  append_key(out, "text");
  append_json_string(out, text);
  append_key_number(out, "offset", place.offset);
  append_key_number(out, "size", place.size);
  out += '}';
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
  return line;
}

void append_marks(std::string &out, const object_outcome &outcome)
{
  if (!outcome.marks)
    return;
  const object_marks &marks = *outcome.marks;
  // Each entry opens with the comma of append_key; the first one's is cut.
  std::string body;
  for (size_t k = 0; k < property_kind_count; ++k) {
    const carried_property &property = marks.properties[k];
    const char *label = property_table[k].label;
    if (!property.carried)
      continue;
    if (!property.mark) {
      append_key(body, label);
      body += "null";
      continue;
    }
    field_id field = field_of(static_cast<property_kind>(k));
    append_mark(body, label, property.mark->value, value_text(field, property.mark->value), property.mark->place);
  }
  const stack_mark_read &stack = marks.stack;
  if (stack.reached) {
    if (stack.state == stack_state::absent) {
      append_key(body, "execstack");
      body += "null";
    } else {
      append_mark(body, "execstack", stack.state == stack_state::executable ? 1 : 0, stack_words(stack.state),
                  stack.place);
    }
    append_key(body, "execstack if absent");
    body += stack.absent_means_executable ? "\"yes\"" : "\"no\"";
  }
  append_key(out, "marks");
  out += '{';
  out += std::string_view(body).substr(body.empty() ? 0 : 2);
  out += '}';
}

}  // namespace hexquill
