// A field that an edit changes, or would: what every planner appends to
// the record, what the one writer writes and what every report reads. A
// planner gives its place from the start of the object it was handed (or
// from the base the edit gives it): the record holds places in the file
// that holds the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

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
  // A write cut inside the field that could not be undone: the file holds
  // held, neither before nor after. written stays false.
  bool partly_written = false;
  field_bytes held = {};
  // A thin archive's own member header: the bytes lie in that archive, not
  // in the file that holds the member's object.
  bool in_thin_archive = false;

  bool writable() const { return place.size != 0; }
  // Whether the file holds anything of it.
  bool left_in_file() const { return written || partly_written; }
};

// The record of one member or file of its own: every change its edit
// plans, in the order they are written. Owned by the caller and cleared
// for each object, so the record costs no allocation; it holds the most
// one member can plan: two member headers' four fields, the ELF header's
// four, the three properties and the stack mark's flag bytes.
inline constexpr size_t change_list_capacity = 24;

class change_list {
public:
  void clear() { count_ = 0; }
  // Appends; false, with nothing appended, when the list is full.
  bool append(const field_change &change)
  {
    if (count_ == items_.size())
      return false;
    items_[count_++] = change;
    return true;
  }
  // The next change, to be filled in place; null when the list is full.
  field_change *next_slot() { return count_ == items_.size() ? nullptr : &items_[count_++]; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Drops the changes from count on: a plan that failed part way.
  void keep(size_t count)
  {
    if (count < count_)
      count_ = count;
  }
  std::span<field_change> view() { return {items_.data(), count_}; }
  std::span<const field_change> view() const { return {items_.data(), count_}; }

private:
  std::array<field_change, change_list_capacity> items_{};
  size_t count_ = 0;
};

}  // namespace hexquill
