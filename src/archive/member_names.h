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
  // A name stored in the member's data ("#1/N"): its length N, which the
  // object starts after. The name itself is read_name_in_data's to read.
  uint64_t stored_length = 0;
  bool is_stored = false;
};

// Decodes header's name field; nothing after a message. The table is only
// read: ending the entry is end_long_name's.
std::optional<member_name> decode_member_name(diag_sink &sink, const archive_file &archive, const ar_header &header);

// Reads a stored name (is_stored) at the stream's position, the start of
// the member's data of data_size bytes at data_offset, into buffer, and
// points name.name at it; failed after a message. A name longer than the
// data is no name.
status read_name_in_data(diag_sink &sink, const archive_file &archive, file_stream &stream, int64_t data_offset,
                         uint64_t data_size, std::string &buffer, member_name &name);

// Ends a long name's entry in the table with a NUL, where its '/' or
// newline was, as the archiver does once it has read a name: a later name
// at an index inside that entry stops there ("x//\n" gives "x/" once and "x"
// after that). The walk does this after every name it decodes.
void end_long_name(archive_file &archive, const member_name &name);

// lib.a(x.o), t.a[x.o] or t.a[n.a(x.o)].
std::string member_display_name(const archive_file &archive, std::string_view nested_name, uint64_t nested_origin,
                                std::string_view name_in_archive);

// The same, built in out, a buffer the caller keeps from member to member
// (so a long name is copied once, into it); what lies between the brackets
// (x.o, or n.a(x.o) for a reference into another archive), a view into out.
std::string_view build_display_name(std::string &out, const archive_file &archive, std::string_view nested_name,
                                    uint64_t nested_origin, std::string_view name_in_archive);

// What a display name puts before and after the member's name: "lib.a("
// and ")", "t.a[" and "]", "t.a[n.a(" and ")]".
std::string display_before(const archive_file &archive, std::string_view nested_name, uint64_t nested_origin);
std::string_view display_after(const archive_file &archive, uint64_t nested_origin);

// A display name written around a long name where it lies in its table,
// instead of copying the name: the text before the name over the table's
// bytes before it, the closing brackets and a NUL over those after it. The
// bytes it covers are the table's again when it dies. Only a name of at
// least in_place_length bytes is named so; a shorter one, or one without
// the room, leaves it inactive, and the caller copies the name.
class display_in_table {
public:
  static constexpr size_t in_place_length = 64 * 1024;

  display_in_table(long_name_table &table, std::string_view before, std::string_view name, std::string_view after);
  ~display_in_table();
  display_in_table(const display_in_table &) = delete;
  display_in_table &operator=(const display_in_table &) = delete;

  bool active() const { return start_ != nullptr; }
  // The display name, NUL-terminated; only while active.
  const char *c_str() const { return start_; }
  std::string_view text() const { return {start_, length_}; }

private:
  char *start_ = nullptr;
  size_t length_ = 0;
  char *after_ = nullptr;  // where the closing text starts
  std::string saved_before_;
  char saved_after_[long_name_table::room_after] = {};
  size_t after_length_ = 0;
};

// The path of a thin member (or nested archive) named by length bytes of
// stored_name, relative to the archive's directory unless absolute. Nothing
// (after a message where one is due) for a length that cannot fit.
std::optional<std::string> thin_member_path(diag_sink &sink, const std::string &archive_name,
                                            const char *stored_name, size_t length);

const char *base_name(const char *path);

}  // namespace hexquill
