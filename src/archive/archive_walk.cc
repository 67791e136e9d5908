// The walk reads member headers one after another from the first after the
// symbol index and the long-name table. A regular archive's next header
// follows the member's data, padded to an even size; a thin archive's
// follows directly. Each member is first located (in this archive, in a
// file of its own, in the nested archive that a reference names), then its
// object goes to the member handler, which rejects what is not ELF with its
// own message.
#include "archive/archive_walk.h"

#include <string>
#include <utility>

#include "archive/member_names.h"
#include "archive/nested_archive.h"
#include "support/open_messages.h"
#include "support/stop_flag.h"
#include "support/system_error.h"

namespace hexquill {

namespace {

// The walk over one archive: the archive, the nested archive its references
// point into, and the handler its members go to.
struct archive_walk {
  diag_sink &sink;
  const volatile sig_atomic_t *stop;
  stream_registry &registry;
  member_handler &handler;
  file_stream &stream;
  archive_file archive;
  nested_archive nested;
  std::string stored_name;   // the current member's name, when its data holds it
  display_buffer display;    // the display name of the member or header at hand
  display_buffer reference;  // a reference's name, as the thin archive names it
};

// One member, as its header describes it.
struct archive_member {
  uint64_t data_size = 0;  // ar_size: what bounds the member's object
  uint64_t size = 0;       // ar_size plus its pad byte
  member_name name;
  uint64_t object_start = 0;  // in the data: after a name stored there
};

enum class member_place { this_archive, own_file, nested_archive, unreachable };

// Where a member's object is.
struct member_location {
  member_place place = member_place::unreachable;
  std::string_view name;  // a reference's is its name in the nested archive, once found
  extent object;          // in this or the nested archive
  std::optional<header_in_stream> nested_header;  // a reference's header in the nested archive
};

// Decodes the header just read, the stream right after it at data_offset:
// its size and name.
std::optional<archive_member> decode_member(archive_walk &walk, const ar_header &header, int64_t data_offset)
{
  diag_sink &sink = walk.sink;
  const char *archive_name = walk.archive.name.c_str();
  if (!header.has_terminator()) {
    error(sink, "%s: did not find a valid archive header\n", archive_name);
    return std::nullopt;
  }
  uint64_t size = header.size_field();
  // A negative size would move the walk backwards, onto this very header.
  if ((size >> 63) != 0) {
    error(sink, "%s: invalid archive header size: %lld\n", archive_name, static_cast<long long>(size));
    return std::nullopt;
  }
  std::optional<member_name> name = decode_member_name(sink, walk.archive, header);
  if (name && name->is_stored &&
      read_name_in_data(sink, walk.archive, walk.stream, data_offset, size, walk.stored_name, *name) != status::ok)
    name.reset();
  if (!name) {
    error(sink, "%s: bad archive file name\n", archive_name);
    return std::nullopt;
  }
  end_long_name(walk.archive, *name);
  return archive_member{size, size + (size & 1), *name, name->stored_length};
}

// Where the member's object lies. data_offset is where its data would
// start in this archive. A reference is looked up in the nested archive
// when that holds the archive it names.
member_location locate_member(archive_walk &walk, const archive_member &member, int64_t data_offset,
                              bool nested_holds_it)
{
  member_location location;
  location.name = member.name.name;
  if (!walk.archive.is_thin()) {
    location.place = member_place::this_archive;
    location.object = {static_cast<uint64_t>(data_offset) + member.object_start,
                       member.data_size - member.object_start};
    return location;
  }
  if (member.name.nested_origin == 0) {
    location.place = member_place::own_file;
    return location;
  }
  // A reference whose archive or member header is not found is named by
  // its entry, and cannot be reached.
  if (!nested_holds_it)
    return location;
  std::optional<nested_member> nested = walk.nested.member_at(walk.sink, member.name.nested_origin);
  if (!nested)
    return location;
  location.place = member_place::nested_archive;
  location.name = nested->name;
  location.object = nested->data;
  location.nested_header = header_in_stream{&walk.nested.last_header(), &walk.nested.stream(),
                                            {member.name.nested_origin, ar_header_size}, member_header_role::member};
  return location;
}

// The label of the archive itself, for a failure that is no member's.
member_label archive_label(const archive_walk &walk)
{
  return {walk.archive.name, {}, {}, {}, false};
}

// The label of a member not reached: no file holds its bytes.
member_label unreached(member_label label)
{
  label.holder = {};
  return label;
}

// Opens a thin member's own file and hands it to the handler.
after_member hand_over_file(archive_walk &walk, const std::optional<std::string> &path, member_label label,
                            const member_headers &headers)
{
  if (!path) {
    walk.handler.not_reached(unreached(label));
    return after_member::stop;
  }
  expected<file_stream, open_failure> opened = file_stream::open_named(walk.registry, path->c_str());
  if (!opened) {
    report_open_failure(walk.sink, path->c_str(), opened.error());
    walk.handler.not_reached(unreached(label));
    return after_member::stop;
  }
  label.holder = *path;
  return walk.handler.edit_member_file(label, std::move(opened).value(), headers);
}

// Hands the located object to the handler; path is a thin member's own
// file. Offsets stay below any a seek refuses: each was read from a file or
// lies right after what was.
after_member hand_over(archive_walk &walk, const member_location &location, const std::optional<std::string> &path,
                       member_label label, const member_headers &headers)
{
  file_stream *holder = nullptr;
  switch (location.place) {
  case member_place::this_archive:
    holder = &walk.stream;
    label.holder = walk.archive.name;
    break;
  case member_place::nested_archive:
    holder = &walk.nested.stream();
    label.holder = walk.nested.display_text();
    label.nested_member = location.name;
    break;
  case member_place::own_file:
    return hand_over_file(walk, path, label, headers);
  case member_place::unreachable:
    break;
  }
  if (holder != nullptr && holder->seek(static_cast<int64_t>(location.object.offset)))
    return walk.handler.edit_in_archive(label, *holder, location.object, headers);
  error(walk.sink, "%s: failed to seek to archive member\n", label.display_name.data());
  walk.handler.not_reached(unreached(label));
  return after_member::stop;
}

// Hands the headers of the symbol index and the long-name table that
// archive was opened with to the handler, named as members of display.
after_member hand_over_special(archive_walk &walk, const archive_file &archive, file_stream &stream,
                               std::string_view nested_name, uint64_t nested_origin)
{
  after_member result = after_member::go_on;
  const std::pair<const std::optional<placed_header> *, member_header_role> specials[] = {
      {&archive.index_header, member_header_role::symbol_index},
      {&archive.names_header, member_header_role::long_name_table}};
  for (const auto &[placed, role] : specials) {
    if (!*placed)
      continue;
    std::string_view name = role == member_header_role::symbol_index ? std::string_view("/") : "//";
    if ((*placed)->header.name_is("/SYM64/         "))
      name = "/SYM64/";
    if (role == member_header_role::symbol_index && !archive.index_name.empty())
      name = archive.index_name;
    std::string_view inside = walk.display.build(walk.archive, nested_name, nested_origin, name);
    header_in_stream header{&(*placed)->header, &stream, {static_cast<uint64_t>((*placed)->offset), ar_header_size},
                            role};
    after_member next =
        walk.handler.edit_special_header({walk.display.text(), inside, archive.name, {}, true}, header);
    if (next != after_member::go_on)
      result = next;
    if (next == after_member::stop)
      break;
  }
  return result;
}

// Locates the member, then hands it to the handler.
after_member visit_member(archive_walk &walk, const archive_member &member, const header_in_stream &own)
{
  after_member specials = after_member::go_on;
  int64_t data_offset = static_cast<int64_t>(own.place.offset + ar_header_size);
  // Closing the nested archive that a reference leaves fails the archive,
  // not the walk.
  status left = status::ok;
  bool nested_holds_it = false;
  // A thin member's own file, or the nested archive a reference names;
  // nothing when the path could not be built, after a message.
  std::optional<std::string> path;
  if (walk.archive.is_thin())
    path = thin_member_path(walk.sink, walk.archive.name, member.name.name.data(), member.name.name.size());
  if (member.name.nested_origin != 0 && path) {
    // Named as the thin archive names it: which member the reference
    // meant is known only inside the archive that could not be opened.
    walk.reference.build(walk.archive, {}, 0, member.name.name);
    std::string_view reference = walk.reference.text();
    bool held = walk.nested.holds(*path);
    size_t prefix = walk.archive.name.size() + 1 + path->size() + 1;
    left = walk.nested.switch_to(walk.sink, walk.handler, walk.registry, *path, reference.data(), prefix);
    nested_holds_it = walk.nested.holds(*path);
    // An archive just opened: its own index and name table headers once.
    if (nested_holds_it && !held)
      specials = hand_over_special(walk, walk.nested.archive(), walk.nested.stream(), walk.nested.display_text(),
                                   member.name.nested_origin);
    if (specials == after_member::stop)
      return specials;
    if (walk.nested.open_reported()) {
      walk.handler.not_reached({reference, member.name.name, {}, {}, true});
      return after_member::stop;
    }
  }
  member_location location = locate_member(walk, member, data_offset, nested_holds_it);
  // A reference not found in an archive that was opened is named by where
  // it was looked for: that archive, and the origin after an '@'. Its
  // entry would only name that archive a second time.
  std::string origin;
  if (location.place == member_place::unreachable && path && walk.nested.was_opened())
    origin = "@" + std::to_string(member.name.nested_origin);
  std::string_view named = origin.empty() ? location.name : origin;
  // A long name is named where it lies, in its table: a name of megabytes
  // is then held once.
  std::optional<display_in_table> in_place;
  if (named.size() >= display_in_table::in_place_length)
    in_place.emplace(
        location.place == member_place::nested_archive ? walk.nested.long_names() : walk.archive.long_names,
        display_before(walk.archive, walk.nested.display_text(), member.name.nested_origin), named,
        display_after(walk.archive, member.name.nested_origin));
  std::string_view display_name;
  std::string_view inside;
  if (in_place && in_place->active()) {
    display_name = in_place->text();
    size_t around = walk.archive.name.size() + 1;
    inside = display_name.substr(around, display_name.size() - around - 1);
  } else {
    inside = walk.display.build(walk.archive, walk.nested.display_text(), member.name.nested_origin, named);
    display_name = walk.display.text();
  }
  after_member next =
      hand_over(walk, location, path, {display_name, inside, {}, {}, true}, {own, location.nested_header});
  if (next == after_member::go_on && (left == status::failed || specials == after_member::member_failed))
    return after_member::member_failed;
  return next;
}

// Reads the header at offset, nothing when the offset overflowed; failed
// after a message.
header_read read_header(archive_walk &walk, std::optional<int64_t> offset, ar_header &header)
{
  const char *archive_name = walk.archive.name.c_str();
  if (!offset || !walk.stream.seek(*offset)) {
    error(walk.sink, "%s: failed to seek to next archive header\n", archive_name);
    return header_read::failed;
  }
  return read_member_header(walk.sink, archive_name, walk.stream, header);
}

status walk_members(archive_walk &walk)
{
  walk.archive.display_prefix = walk.archive.name.size() + 1;
  diag_sink &sink = walk.sink;
  const char *archive_name = walk.archive.name.c_str();
  expected<int64_t, int> archive_size = walk.stream.size();
  if (!archive_size) {
    error(sink, "%s: stat () failed: %s\n", archive_name, system_error_text(archive_size.error()).c_str());
    return status::failed;
  }
  if (open_archive(sink, walk.archive, walk.stream, *archive_size) == status::failed)
    return status::failed;

  status result = status::ok;
  after_member specials = hand_over_special(walk, walk.archive, walk.stream, {}, 0);
  if (specials == after_member::stop)
    return status::failed;
  if (specials == after_member::member_failed)
    result = status::failed;
  std::optional<int64_t> header_offset = walk.archive.first_member_offset;
  for (;;) {
    ar_header header;
    header_read read = read_header(walk, header_offset, header);
    if (read == header_read::end)
      return result;
    std::optional<archive_member> member;
    if (read == header_read::got)
      member = decode_member(walk, header, *header_offset + static_cast<int64_t>(ar_header_size));
    if (!member) {
      walk.handler.not_reached(archive_label(walk));
      return status::failed;
    }

    // A stop asked for ends the walk before the next member, whose header
    // is then still entirely as it was.
    if (stop_requested(walk.stop))
      return result;

    // A whole header was read there: this is still an offset in the file.
    int64_t data_offset = *header_offset + static_cast<int64_t>(ar_header_size);
    // A member cut short by the end of the file fails before anything of it
    // is touched, its header included: its header says more than the
    // archive holds, and whatever seemed to follow it would be guessed. Its
    // pad byte is not data, and a thin member's size is its own file's.
    if (!walk.archive.is_thin() &&
        (data_offset > *archive_size || member->data_size > static_cast<uint64_t>(*archive_size - data_offset))) {
      walk.display.build(walk.archive, {}, 0, member->name.name);
      error(sink, "%s: member size runs past the end of the archive\n", walk.display.c_str());
      walk.handler.not_reached({walk.display.text(), member->name.name, walk.archive.name, {}, true});
      return status::failed;
    }
    header_in_stream own{&header, &walk.stream, {static_cast<uint64_t>(*header_offset), ar_header_size},
                         member_header_role::member, walk.archive.is_thin()};
    after_member next = visit_member(walk, *member, own);
    if (next == after_member::stop)
      return status::failed;
    if (next == after_member::member_failed)
      result = status::failed;

    // An offset past the end only makes the next read find nothing.
    header_offset = offset_after(data_offset, walk.archive.is_thin() ? 0 : member->size);
  }
}

}  // namespace

status walk_archive(diag_sink &sink, const volatile sig_atomic_t *stop, stream_registry &registry,
                    member_handler &handler, const char *archive_name, file_stream &stream, archive_kind kind)
{
  // From a view: constructing from a pointer checks it for null by
  // throwing, which a build without exceptions cannot.
  archive_walk walk{sink, stop, registry, handler, stream, {}, {}, {}, {}, {}};
  walk.archive.name = std::string_view(archive_name);
  walk.archive.kind = kind;
  status result = walk_members(walk);
  if (walk.nested.close(handler) == status::failed)
    result = status::failed;
  return result;
}

}  // namespace hexquill
