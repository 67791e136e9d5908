// Member names. A name field holds a short name ended by '/', or "/N", the
// entry at offset N of the long-name table, ended by "/\n" or "\n". In a
// thin archive "/N:O" is a reference: entry N names a regular archive (the
// nested archive) and O is the offset of the member's header inside it.
// Thin members' own files are named relative to the archive's directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive_reader.h"
#include "support/edit_context.h"
#include "support/file_stream.h"
#include "support/result.h"

namespace hexquill {

// A name as decoded: a view into the header it was read from, or into the
// long-name table.
struct member_name {
  std::string_view name;
  uint64_t nested_origin = 0;  // a reference's member header offset, else 0
  size_t entry_end = 0;        // a long name's: where its entry ends in the table
  bool is_long = false;
};

// Decodes header's name field; nothing after a message. The table is only
// read: ending the entry is end_long_name's.
std::optional<member_name> decode_member_name(diag_sink &sink, const archive_file &archive, const ar_header &header);

// Ends a long name's entry in the table with a NUL, where its '/' or
// newline was, as the archiver does once it has read a name: a later name
// at an index inside that entry stops there ("x//\n" gives "x/" once and "x"
// after that). The walk does this after every name it decodes.
void end_long_name(archive_file &archive, const member_name &name);

// A member of the nested archive, as its header there gives it; the name
// is valid until the next member_at.
struct nested_member {
  std::string_view name;
  uint64_t size = 0;        // 0 for a negative size, which holds no bytes
  int64_t data_offset = 0;  // where its data starts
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
  // holds(path) is false. Failed when closing the one before failed.
  status switch_to(const edit_context &context, stream_registry &registry, const std::string &path);

  // Reads the header at origin and decodes its name; nothing after a
  // message. Only for an archive that holds().
  std::optional<nested_member> member_at(diag_sink &sink, uint64_t origin);

  // Closes the archive, if one is open; failed when a write through it may
  // have been lost, after a message.
  status close(diag_sink &sink);

  // The name that members' display names give it: its path once its file
  // was opened, "<corrupt>" before.
  const char *display_name() const { return archive_.name.empty() ? "<corrupt>" : archive_.name.c_str(); }

  file_stream &stream() { return stream_; }
  bool is_open() const { return stream_.is_open(); }

private:
  file_stream stream_;
  archive_file archive_;  // no name when the last open failed at its file
  ar_header header_;      // the last read by member_at, which its name may view
  bool loaded_ = false;   // open_archive succeeded
};

// lib.a(x.o), t.a[x.o] or t.a[n.a(x.o)].
std::string member_display_name(const archive_file &archive, std::string_view nested_name, uint64_t nested_origin,
                                std::string_view member_name);

// The path of a thin member (or nested archive) named by length bytes of
// member_name, relative to the archive's directory unless absolute. Nothing
// (after a message where one is due) for a length that cannot fit.
std::optional<std::string> thin_member_path(diag_sink &sink, const std::string &archive_name,
                                            const char *member_name, size_t length);

const char *base_name(const char *path);

}  // namespace hexquill
