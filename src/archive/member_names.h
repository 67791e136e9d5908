// Member names. A name field holds a short name ended by '/', or "/N", the
// entry at offset N of the long-name table, ended by "/\n" or "\n". In a
// thin archive "/N:O" is a reference: entry N names a regular archive (the
// nested archive) and O is the offset of the member's header inside it.
// Thin members' own files are named relative to the archive's directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_reader.h"
#include "support/edit_context.h"
#include "support/file_stream.h"
#include "support/owned.h"

namespace hexquill {

// The regular archive that a thin archive's references point into, kept
// open while consecutive references name it.
struct nested_archive {
  file_stream stream;
  archive_file archive;  // empty when the last open failed at its file
  bool close_failed = false;  // closing an edited stream of an earlier one failed
};

struct member_name {
  owned_text name;              // null after a message
  uint64_t nested_origin = 0;   // a reference's member header offset, else 0
  owned_text nested_path;       // set when a reference's member header was found
  uint64_t nested_size = 0;     // then the size that header gives its member
};

// Decodes header's name field. Decoding a long name ends the entry in the
// table with a NUL, where its '/' or newline was.
member_name decode_member_name(diag_sink &sink, archive_file &archive, const ar_header &header);

// The member's name, for a reference read from the nested archive, which is
// opened (or kept) for it. A reference whose archive or member header is not
// found keeps the entry as its name and gets no nested path: such a member
// cannot be reached.
member_name read_member_name(const edit_context &context, stream_registry &registry, archive_file &archive,
                             nested_archive &nested, const ar_header &header);

// Reads the header at offset of a regular archive and decodes its name;
// *size gets the member's size from it, 0 for a negative one.
owned_text read_member_name_at(diag_sink &sink, archive_file &archive, int64_t offset, uint64_t *size);

// lib.a(x.o), t.a[x.o] or t.a[n.a(x.o)]; "<corrupt>" stands for a nested
// archive that could not be opened. Null after a message.
owned_text member_display_name(diag_sink &sink, const archive_file &archive, const nested_archive &nested,
                               uint64_t nested_origin, const char *member_name);

// The path of a thin member (or nested archive) named by length bytes of
// member_name, relative to the archive's directory unless absolute. Null
// after a message.
owned_text thin_member_path(diag_sink &sink, const char *archive_name, const char *member_name, size_t length);

// 0 when nested holds the archive at path open, 1 otherwise; a path that
// is not a regular file is reported.
int open_nested_archive(const edit_context &context, stream_registry &registry, nested_archive &nested,
                        const char *path);

const char *base_name(const char *path);

}  // namespace hexquill
