// Setting a member header's date, owner, group and mode under
// --deterministic: the archive layer plans, and the changes go into the
// member's record in front of its object's, written by the same write
// sequence as the object's fields. The header was read by the walk; each
// is written at most once, and only the bytes that differ.
#pragma once

#include <array>
#include <cstddef>

#include "archive/member_handler.h"
#include "edit/edit_context.h"
#include "edit/object_outcome.h"
#include "edit/object_verdict.h"

namespace hexquill {

// A member header as planned: its bytes as they are to be, where they lie
// and the stream they are written through, and which of the record's
// changes lie in it.
struct planned_member_header {
  file_stream *stream = nullptr;
  extent place;
  unsigned char bytes[ar_header_size];
  size_t first = 0;  // in the record
  size_t count = 0;
};

// What planning a member's headers came to: the facts for the verdict and
// the headers' images. Their changes are in the record.
struct member_header_step {
  member_header_facts facts;
  std::array<planned_member_header, 2> headers;  // the first header_count of them
  size_t header_count = 0;  // headers that change
};

// Plans the member's headers under --deterministic (its own, then its
// header in the archive a reference points into) and appends their changes
// to record, placed in the file that holds each; writes nothing. A header
// that fails (a field not in the archivers' form) is reported and the
// other is still planned.
member_header_step plan_member_headers(const edit_context &context, const char *name,
                                       const member_headers &headers, change_list &record);

// The same for one header: the symbol index's or the long-name table's.
member_header_step plan_special_header(const edit_context &context, const char *name,
                                       const header_in_stream &header, change_list &record);

// Writes the planned headers' changes in record; the images of step.
// Unless the request only checks. failed after a message.
status write_member_headers(const edit_context &context, const char *name, member_header_step &step,
                            change_list &record);

// The outcome of a member whose object is not looked at: only its headers
// change, and the verdict is theirs. Writes them unless the verdict
// fails. base is where its object starts.
object_outcome edit_headers_alone(const edit_context &context, const char *name, member_header_step &step,
                                  change_list &record, uint64_t base);

}  // namespace hexquill
