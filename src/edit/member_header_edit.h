// Setting a member header's date, owner, group and mode under
// --deterministic: the archive layer plans, this writes through the one
// writer and leaves the record in the member's outcome. The header was
// read by the walk; each is written at most once, and only the bytes that
// differ.
#pragma once

#include "archive/member_handler.h"
#include "edit/edit_context.h"
#include "edit/object_outcome.h"

namespace hexquill {

// Plans header and, unless --check, writes what differs; the changes go to
// the end of outcome's record, placed in the file that holds the header.
// failed after a message: a field not in the archivers' form (nothing is
// written then) or a failed write.
status edit_member_header(const edit_context &context, const char *name, const header_in_stream &header,
                          object_outcome &outcome);

// The outcome of a member whose object was not looked at: only its headers
// change. base is where its object starts.
object_outcome header_only_outcome(uint64_t base);

// Puts the headers' record in front of the object's (the headers were
// edited first) and decides the member's verdict: a failed header fails
// the member, a changed one makes it changed unless it failed.
void add_headers(object_outcome &outcome, object_outcome &&headers, status edited);

}  // namespace hexquill
