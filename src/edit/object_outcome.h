// What became of one object: the verdict, the header fields as read and as
// left, and the record of field changes the edit planned, each marked when
// its write succeeded. The editors hand it to the caller's outcome sink,
// with the object's name, once the object is done.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "elf/elf_header.h"
#include "elf/hardening.h"
#include "elf/object_marks.h"
#include "support/field_change.h"

namespace hexquill {

enum class object_verdict {
  changed,      // written, or with --check would be
  unchanged,    // already as wanted
  passed_over,  // did not meet the input conditions, or not an x86 object
  failed,       // a message was reported
};

struct object_outcome {
  object_verdict verdict = object_verdict::failed;
  uint64_t base = 0;         // where the object starts in the file that holds it
  bool reached = false;      // its place was found: base is meaningful
  bool header_read = false;  // the whole header was read: before is as read
  header_fields before;  // as read, when header_read
  header_fields after;   // as the edit leaves them; before unless planned
  // Every field the edit planned to change, in the order it writes them,
  // placed in the file that holds the object. A failed object keeps what it
  // planned; the written ones (and one partly written) say what the failure
  // left behind.
  // A view of the caller's record, for as long as the outcome is handed on.
  std::span<const field_change> changes;
  // Under the inventory, every mark the object carries, placed in the file
  // that holds the object; empty unless they were read.
  std::optional<object_marks> marks;
  // Under the inventory and --require, the hardening readings, as far as
  // they could be read; and the requirements the object falls short of or
  // cannot show, bit k for hardening_key k.
  std::optional<hardening_reading> hardening;
  uint32_t unmet = 0;

  bool wrote_any() const
  {
    for (const field_change &change : changes)
      if (change.left_in_file())
        return true;
    return false;
  }
};

// Who an outcome is about. Each view lives as long as the call it is
// passed to.
struct object_name {
  std::string_view file;     // the file argument or listed name, as given
  std::string_view display;  // as messages name the object: x.o, lib.a(x.o), t.a[n.a(x.o)]
  std::string_view member;   // between the brackets of display; empty for a file of its own
  // The file that holds the object's bytes, where every offset of its
  // outcome counts: file itself, a thin member's own file, or the archive a
  // reference points into. Empty when the object was not reached.
  std::string_view holder;
  // For a reference into another archive, the member's name there.
  std::string_view nested_member;
  bool in_archive = false;  // a member: member is meaningful, even when empty
};

// Where results go: the tool's report counts them, tests look at them.
class outcome_sink {
public:
  virtual void object_done(const object_name &name, const object_outcome &outcome) = 0;

protected:
  ~outcome_sink() = default;
};

}  // namespace hexquill
