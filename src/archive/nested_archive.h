// The nested archive: a thin archive's reference "/N:O" names, by entry N
// of its long-name table, a regular archive, and by O the offset of the
// member's header inside it. The member's data lies there, in the regular
// archive; a file that does not start with the regular archive's magic is
// refused before anything of it is read as a member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive_reader.h"
#include "archive/member_handler.h"
#include "support/diag.h"
#include "support/extent.h"
#include "support/file_stream.h"
#include "support/result.h"

namespace hexquill {

// A member of the nested archive, as its header there gives it; the name
// is valid until the next member_at.
struct nested_member {
  std::string_view name;
  // Its data; the size is 0 for a negative size field, which holds no bytes.
  extent data;
};

// The regular archive that a thin archive's references point into, kept
// open while consecutive references name it. Immovable: it is read through
// the stream it holds.
class nested_archive {
public:
  nested_archive() = default;
  nested_archive(const nested_archive &) = delete;
  nested_archive &operator=(const nested_archive &) = delete;

  // True when the archive at path is open and loaded.
  bool holds(std::string_view path) const { return loaded_ && archive_.name == path; }

  // Makes the archive at path the nested one, unless it already is; an
  // archive that cannot be opened is reported where that is known, and then
  // holds(path) is false. A file that cannot be opened or examined is
  // reported under reference_name with the system's reason, and so is a
  // file that is no regular archive (a thin one included); then
  // open_reported() is true. The one before is closed through handler;
  // failed when that close failed.
  // display_prefix: the longest text a display name puts before the name
  // of one of its members (see archive_file).
  status switch_to(diag_sink &sink, member_handler &handler, stream_registry &registry, const std::string &path,
                   const char *reference_name, size_t display_prefix = 0);

  // The last switch_to reported why its file could not be opened.
  bool open_reported() const { return open_reported_; }

  // Reads the header at origin and decodes its name; nothing after a
  // message. Only for an archive that holds().
  std::optional<nested_member> member_at(diag_sink &sink, uint64_t origin);

  // Closes the archive, if one is open, through handler; failed when a
  // write through it may have been lost, after the handler's message.
  status close(member_handler &handler);

  // The name that members' display names give it: its path once its file
  // was opened, "<corrupt>" before.
  const char *display_name() const { return was_opened() ? archive_.name.c_str() : "<corrupt>"; }
  bool was_opened() const { return !archive_.name.empty(); }

  file_stream &stream() { return stream_; }
  // The archive as opened: its index and long-name table headers.
  const archive_file &archive() const { return archive_; }
  // Its long-name table, which a display name may be written around.
  long_name_table &long_names() { return archive_.long_names; }
  // The header member_at read last.
  const ar_header &last_header() const { return header_; }
  bool is_open() const { return stream_.is_open(); }

private:
  file_stream stream_;
  archive_file archive_;  // no name when the last open failed at its file
  ar_header header_;      // the last read by member_at, which its name may view
  std::string stored_name_;  // the name member_at read from the data, when it is stored there
  bool loaded_ = false;   // open_archive succeeded
  bool open_reported_ = false;
};

}  // namespace hexquill
