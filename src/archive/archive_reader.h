// Opening an ar archive. Bytes 0 to 7 hold the global header ("!<arch>\n"
// or "!<thin>\n"), which the caller has read; 60-byte member headers follow.
// A regular archive's member data follows its header, padded to an even
// size; a thin archive's ordinary members have no data in the archive. The
// symbol index ("/" or "/SYM64/") comes first when present and is skipped;
// the long-name table ("//") follows it and is loaded whole. An archive may
// instead keep long names at the start of each member's data ("#1/N"), with
// an index named "__.SYMDEF" and no table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/diag.h"
#include "support/file_stream.h"
#include "support/result.h"

namespace hexquill {

constexpr size_t ar_header_size = 60;
constexpr size_t ar_name_offset = 0;
constexpr size_t ar_name_width = 16;
constexpr size_t ar_size_offset = 48;
constexpr size_t ar_size_width = 10;
constexpr size_t ar_fmag_offset = 58;

// Reads a decimal number the way ar size fields are read: blanks, one
// optional sign, digits up to the first non-digit, never past end. A minus
// sign gives the two's complement; out of range saturates. *stop (if not
// null) gets the character after the digits, or text when there are none.
uint64_t read_decimal(const char *text, const char *end, const char **stop);

// One member header, as read.
struct ar_header {
  char bytes[ar_header_size];

  // True when the header ends with the terminator "`\n".
  bool has_terminator() const { return bytes[ar_fmag_offset] == '`' && bytes[ar_fmag_offset + 1] == '\n'; }
  bool name_is(const char (&field)[ar_name_width + 1]) const
  {
    return memcmp(bytes + ar_name_offset, field, ar_name_width) == 0;
  }
  bool is_symbol_index() const { return name_is("/               ") || name_is("/SYM64/         "); }
  bool is_long_name_table() const { return name_is("//              "); }
  uint64_t size_field() const
  {
    return read_decimal(bytes + ar_size_offset, bytes + ar_size_offset + ar_size_width, nullptr);
  }
};

// Reads up to size bytes of text (a member header, the name table) at the
// stream's position; the count read, short only at the end of the file, or
// the error number.
inline expected<size_t, int> read_text(file_stream &stream, char *text, size_t size)
{
  return stream.read({reinterpret_cast<unsigned char *>(text), size});
}

// What reading a member header found.
enum class header_read { got, end, failed };

// Reads a member header at the stream's position: end when no byte is
// left; failed after a message ("failed to read archive header" and where)
// when the read fails or stops short.
header_read read_member_header(diag_sink &sink, const char *name, file_stream &stream, ar_header &header,
                               const char *where = "");

// offset + by, or nothing when that is past any offset a seek can reach.
std::optional<int64_t> offset_after(int64_t offset, uint64_t by);

enum class archive_kind { regular, thin };

// The global header's size: the bytes archive_kind_of looks at.
constexpr size_t archive_magic_size = 8;

// The kind of archive whose first bytes are magic; nothing for anything
// else, a short read included.
std::optional<archive_kind> archive_kind_of(std::span<const unsigned char> magic);

// The long-name table: as big as the archive says, so its allocation may
// fail without ending the run. Room before and after the table lets a
// member's display name be written around a long name where it lies
// (display_in_table, src/archive/member_names.h), so a name of many
// megabytes is held once.
class long_name_table {
public:
  // The bytes after the table: a display name's closing brackets and NUL.
  static constexpr size_t room_after = 4;

  // Room for size bytes, their contents unset, with room_before bytes before
  // them; false when the system refused, and the table is then empty.
  bool allocate(size_t size, size_t room_before = 0);
  void clear();

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  char *data() { return bytes_.get() + before_; }
  const char *data() const { return bytes_.get() + before_; }
  const char *begin() const { return data(); }
  const char *end() const { return data() + size_; }
  char &operator[](size_t i) { return data()[i]; }
  const char &operator[](size_t i) const { return data()[i]; }
  // The whole allocation, the room around the table included.
  char *room_begin() { return bytes_.get(); }
  char *room_end() { return bytes_.get() + before_ + size_ + room_after; }

private:
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t before_ = 0;
};

// A header as read, and where: the symbol index's and the long-name
// table's are kept for whoever sets their fields.
struct placed_header {
  ar_header header;
  int64_t offset = 0;
};

// How a regular archive stores names longer than the name field: in the
// long-name table ("/N"), or as the first N bytes of the member's data
// ("#1/N"), where the symbol index is a member named "__.SYMDEF".
enum class name_store : unsigned char { table, in_data };

// The name field "#1/N" of a name stored in the member's data: N, or nothing
// for any other field.
std::optional<uint64_t> stored_name_length(const ar_header &header);

// Reads the name of length bytes stored at the start of a member's data, at
// the stream's position, into name, which ends at its first NUL; failed
// after a message naming archive_name. The caller cuts length to what the
// file holds.
status read_stored_name(diag_sink &sink, const char *archive_name, file_stream &stream, uint64_t length,
                        std::string &name);

// An open archive: what its members' names are decoded against. The stream
// it is read through is its owner's.
struct archive_file {
  std::string name;  // as messages give it
  archive_kind kind = archive_kind::regular;
  long_name_table long_names;  // the table as read; empty when there is none
  // The first header after the index and the table; nothing when that lies
  // past any offset a seek can reach.
  std::optional<int64_t> first_member_offset = 8;
  // The headers of the symbol index and the long-name table, when there are.
  std::optional<placed_header> index_header;
  std::optional<placed_header> names_header;
  name_store names = name_store::table;
  int64_t size = 0;  // of the file, as open_archive was given it
  // Set by the owner before open_archive: the longest text a display name
  // puts before a member's name (the archive's own name and its bracket).
  size_t display_prefix = 0;
  // An index whose name is stored in its data: that name.
  std::string index_name;

  bool is_thin() const { return kind == archive_kind::thin; }
};

// Skips the index and loads the long-name table of the archive that stream
// reads, and tells how its names are stored: a regular archive whose first
// member's name is stored in its data, or is "__.SYMDEF", stores them so;
// failed after a message. On failure the archive keeps its name and
// whatever was loaded.
status open_archive(diag_sink &sink, archive_file &archive, file_stream &stream, int64_t archive_size);

}  // namespace hexquill
