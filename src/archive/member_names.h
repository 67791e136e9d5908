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
#include "support/diag.h"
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

// What a display name holds between its brackets: x.o, or n.a(x.o) for a
// reference into another archive.
std::string member_in_brackets(const archive_file &archive, std::string_view nested_name, uint64_t nested_origin,
                               std::string_view name_in_archive);

// The same around what member_in_brackets gave.
std::string member_display_name(const archive_file &archive, std::string_view inside);

// Both into buffers the caller keeps from member to member, so that a name
// costs no allocation once the buffers have grown: inside, then display
// around it.
void member_names_into(std::string &inside, std::string &display, const archive_file &archive,
                       std::string_view nested_name, uint64_t nested_origin, std::string_view name_in_archive);

// lib.a(x.o), t.a[x.o] or t.a[n.a(x.o)].
std::string member_display_name(const archive_file &archive, std::string_view nested_name, uint64_t nested_origin,
                                std::string_view name_in_archive);

// The path of a thin member (or nested archive) named by length bytes of
// stored_name, relative to the archive's directory unless absolute. Nothing
// (after a message where one is due) for a length that cannot fit.
std::optional<std::string> thin_member_path(diag_sink &sink, const std::string &archive_name,
                                            const char *stored_name, size_t length);

const char *base_name(const char *path);

}  // namespace hexquill
