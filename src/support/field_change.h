// A field that an edit changes, or would: what every planner returns, what
// the one writer writes and what every report reads. A planner gives its
// place from the start of the object it was handed; the edit of the object
// moves it to the file that holds the bytes before it records the change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/extent.h"
#include "support/field_id.h"

namespace hexquill {

// The bytes of a field, at most the widest's (ar_date, 12).
struct field_bytes {
  std::array<unsigned char, 12> data{};
  uint8_t size = 0;

  static field_bytes of(std::span<const unsigned char> bytes)
  {
    field_bytes out;
    for (size_t i = 0; i < bytes.size() && i < out.data.size(); ++i)
      out.data[i] = bytes[i];
    out.size = static_cast<uint8_t>(bytes.size() < out.data.size() ? bytes.size() : out.data.size());
    return out;
  }
  std::span<const unsigned char> view() const { return {data.data(), size}; }
  bool operator==(const field_bytes &) const = default;
};

struct field_change {
  field_id field;
  // Where the bytes lie. Size 0 for a field the object lacks (a property
  // or stack mark a bit is wanted in): nothing can be written there.
  extent place;
  std::optional<uint64_t> old_value;  // none: the object lacks the field
  uint64_t new_value = 0;
  field_bytes before;  // the bytes at place as read, and as planned
  field_bytes after;
  bool written = false;  // set by the writer once its write succeeded
  // A thin archive's own member header: the bytes lie in that archive, not
  // in the file that holds the member's object.
  bool in_thin_archive = false;

  bool writable() const { return place.size != 0; }
};

using field_changes = std::vector<field_change>;

}  // namespace hexquill
