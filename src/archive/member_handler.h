// What the archive walk does with each member's object and the headers it
// read: the walk finds them, the handler it is given edits them. The walk
// knows nothing of ELF.
#pragma once

#include <optional>
#include <string_view>

#include "archive/archive_reader.h"
#include "archive/member_header_fields.h"

#include "support/extent.h"
#include "support/file_stream.h"
#include "support/result.h"

namespace hexquill {

// After one member: go on with the next, go on but fail the archive, or
// stop the walk.
enum class after_member { go_on, member_failed, stop };

// Who a member is, in the parts a record names: each view lives as long as
// the call it is passed to.
struct member_label {
  // As messages name it: lib.a(x.o), t.a[x.o], t.a[n.a(x.o)]. Its data()
  // is NUL-terminated, for the messages' "%s".
  std::string_view display_name;
  std::string_view member;         // between the brackets of display_name
  std::string_view holder;         // the file that holds its bytes; empty when it was not reached
  std::string_view nested_member;  // a reference's member, as the archive it points into names it
  bool is_member = true;           // false for the archive itself (a failure of its own)
};

// A member header as the walk read it: its bytes, the stream it was read
// through and where it lies there, and what it is. Views for the call.
struct header_in_stream {
  const ar_header *header = nullptr;
  file_stream *stream = nullptr;
  extent place;
  member_header_role role = member_header_role::member;
  bool in_thin_archive = false;  // a thin archive's member header, apart from the member's object
};

// The headers of one member: its own and, for a reference into another
// archive, its header there.
struct member_headers {
  header_in_stream own;
  std::optional<header_in_stream> nested;
};

class member_handler {
public:
  // The object that object spans in stream, a regular or nested archive;
  // the stream stays the walk's. The label's display name starts every
  // message.
  virtual after_member edit_in_archive(const member_label &label, file_stream &stream, extent object,
                                       const member_headers &headers) = 0;
  // A thin member's object in its own file, the stream at its start. The
  // handler closes the stream: a close can be the first sign of a failed
  // write, and that belongs to this object.
  virtual after_member edit_member_file(const member_label &label, file_stream stream,
                                        const member_headers &headers) = 0;
  // The symbol index's or the long-name table's header, which belongs to
  // no member's object; label names it as a member ("/", "//").
  virtual after_member edit_special_header(const member_label &label, const header_in_stream &header) = 0;
  // An object the walk could not reach (a member it cannot locate, an
  // archive it cannot read on) counts as one failed object under its label.
  // The walk has given its message.
  virtual void not_reached(const member_label &label) = 0;
  // Closes a stream that members were edited through (a nested archive's);
  // failed after the handler's message when the close shows a lost write.
  virtual status close_edited(file_stream &stream, const char *name) = 0;

protected:
  ~member_handler() = default;
};

}  // namespace hexquill
