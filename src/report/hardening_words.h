// The hardening readings in the reports' words: on the inventory's text
// line after the marks, as "; KEY VALUE" for each key of the rule table;
// as the JSON report's "hardening" object, with exactly those keys; and
// each requirement an object falls short of, as a line that says what it
// has, what is wanted and what to do.
#pragma once

#include <string>
#include <string_view>

#include "edit/edit_request.h"
#include "edit/object_outcome.h"
#include "elf/hardening_rules.h"
#include "report/json_writer.h"

namespace hexquill {

// "; relro full; bindnow yes; ...", empty for an object not read.
std::string hardening_words(const object_outcome &outcome);

// "hardening": {...}, and "hardening notes": [...] when the layout or the
// relocations qualify a reading; nothing for an object not read.
void write_hardening(json_writer &json, const object_outcome &outcome);

// "KEY HAS, wanted WANTED; ADVICE" for the requirement of key.
std::string requirement_text(const object_outcome &outcome, const edit_request &request, hardening_key key);

// Each requirement the outcome falls short of, in the table's order.
template <typename Visit>
void each_unmet(const object_outcome &outcome, Visit &&visit)
{
  for (size_t k = 0; k < hardening_key_count; ++k)
    if ((outcome.unmet >> k & 1U) != 0)
      visit(static_cast<hardening_key>(k));
}

}  // namespace hexquill
