// The walk reads member headers one after another from the first after the
// symbol index and the long-name table. A regular archive's next header
// follows the member's data, padded to an even size; a thin archive's
// follows directly. Every member goes to the header editor, which rejects
// what is not ELF with its own message.
#include "archive/archive_walk.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/member_names.h"
#include "elf/elf_header.h"

namespace hexquill {

namespace {

enum class walk_step { go_on, member_failed, stop };

// The walk over one archive: the archive, the nested archive its references
// point into, and where the next member header lies.
struct archive_walk {
  const edit_context &context;
  stream_registry &registry;
  const char *archive_name;  // as the caller gave it
  archive_file archive;
  nested_archive nested;
  int64_t next_header_offset = 0;
};

// One member, as its header describes it.
struct archive_member {
  ar_header header;
  uint64_t data_size = 0;  // ar_size: what bounds the member's object
  uint64_t size = 0;       // ar_size plus its pad byte
  member_name name;
  owned_text display_name;
};

// Tells the sink what became of the member; its step.
walk_step member_done(const edit_context &context, const char *display_name, const header_edit &edit)
{
  object_outcome outcome;
  outcome.verdict = edit.verdict;
  outcome.before = fields_of(edit.header);
  outcome.after = edit.after;
  context.sink.object_done(display_name, outcome);
  return edit.status == 0 ? walk_step::go_on : walk_step::member_failed;
}

// Decodes the header just read: its size, name and display name.
walk_step decode_member(archive_walk &walk, archive_member &member)
{
  diag_sink &sink = walk.context.sink;
  if (!member.header.has_terminator()) {
    error(sink, "%s: did not find a valid archive header\n", walk.archive_name);
    return walk_step::stop;
  }
  advance_offset(&walk.next_header_offset, ar_header_size);
  uint64_t size = member.header.size_field();
  // A negative size would move the walk backwards, onto this very header.
  if ((size >> 63) != 0) {
    error(sink, "%s: invalid archive header size: %lld\n", walk.archive_name, static_cast<long long>(size));
    return walk_step::stop;
  }
  member.data_size = size;
  member.size = size + (size & 1);

  member.name = read_member_name(walk.context, walk.registry, walk.archive, walk.nested, member.header);
  if (member.name.name != nullptr)
    member.display_name = member_display_name(sink, walk.archive, walk.nested, member.name.nested_origin,
                                              member.name.name.get());
  if (member.display_name == nullptr) {
    error(sink, "%s: bad archive file name\n", walk.archive_name);
    return walk_step::stop;
  }
  return walk_step::go_on;
}

// Positions a stream at the member's ELF header and edits it.
walk_step edit_member(archive_walk &walk, const archive_member &member)
{
  const edit_context &context = walk.context;
  const char *display_name = member.display_name.get();

  if (!walk.archive.is_thin) {
    // An offset past the end only makes the next read find nothing; one that
    // overflows becomes an offset the next seek refuses.
    advance_offset(&walk.next_header_offset, member.size);
    return member_done(context, display_name,
                       rewrite_elf_header(context, display_name, *walk.archive.stream, member.data_size));
  }

  if (member.name.nested_origin != 0) {
    // Only the archive that this reference names may be touched; after a
    // failed open the nested archive is empty or still another one.
    const nested_archive &nested = walk.nested;
    bool reachable = nested.stream.is_open() && nested.archive.name != nullptr && member.name.nested_path != nullptr &&
                     strcmp(nested.archive.name.get(), member.name.nested_path.get()) == 0;
    if (!reachable) {
      error(context.sink, "%s: failed to seek to archive member\n", display_name);
      return walk_step::stop;
    }
    int64_t data_offset = 0;
    if (!advance_offset(&data_offset, member.name.nested_origin) || !advance_offset(&data_offset, ar_header_size) ||
        !stream_seek(walk.nested.stream, data_offset)) {
      error(context.sink, "%s: failed to seek to archive member\n", nested.archive.name.get());
      return walk_step::stop;
    }
    return member_done(context, display_name,
                       rewrite_elf_header(context, display_name, walk.nested.stream, member.name.nested_size));
  }

  const char *name = member.name.name.get();
  owned_text path = thin_member_path(context.sink, walk.archive_name, name, strlen(name));
  if (path == nullptr)
    return walk_step::stop;
  bool not_regular;
  file_stream member_stream = stream_open_named(walk.registry, path.get(), &not_regular);
  if (!member_stream.is_open()) {
    if (not_regular)
      error(context.sink, "'%s' is not an ordinary file\n", path.get());
    else
      error(context.sink, "Input file '%s' is not readable\n", path.get());
    return walk_step::stop;
  }
  header_edit edit = rewrite_elf_header(context, display_name, member_stream);
  if (stream_close_edited(member_stream, context.sink, display_name) != 0) {
    edit.status = 1;
    edit.verdict = object_verdict::failed;
  }
  return member_done(context, display_name, edit);
}

int walk_members(archive_walk &walk, file_stream &stream, bool is_thin)
{
  diag_sink &sink = walk.context.sink;
  int64_t archive_size;
  if (!stream_file_size(stream, &archive_size))
    return 1;
  if (open_archive(sink, walk.archive, walk.archive_name, stream, archive_size, is_thin) != 0)
    return 1;
  walk.next_header_offset = walk.archive.first_member_offset;
  if (!stream_seek(stream, walk.next_header_offset)) {
    error(sink, "%s: failed to seek to next archive header\n", walk.archive_name);
    return 1;
  }

  int status = 0;
  for (;;) {
    archive_member member;
    size_t got = stream_read(stream, member.header.bytes, ar_header_size);
    if (got == 0)
      return status;
    if (got != ar_header_size) {
      error(sink, "%s: failed to read archive header\n", walk.archive_name);
      return 1;
    }
    walk_step step = decode_member(walk, member);
    if (step == walk_step::go_on)
      step = edit_member(walk, member);
    if (step == walk_step::stop)
      return 1;
    if (step == walk_step::member_failed)
      status = 1;

    if (!stream_seek(stream, walk.next_header_offset)) {
      error(sink, "%s: failed to seek to next archive header\n", walk.archive_name);
      return 1;
    }
  }
}

}  // namespace

int edit_archive(const edit_context &context, stream_registry &registry, const char *archive_name,
                 file_stream &stream, bool is_thin)
{
  archive_walk walk{context, registry, archive_name, {}, {}, 0};
  int status = walk_members(walk, stream, is_thin);

  // The nested archive was edited through its own stream; a close that
  // fails may be the first sign of a failed write.
  if (walk.nested.stream.is_open() &&
      stream_close_edited(walk.nested.stream, context.sink, walk.nested.archive.name.get()) != 0)
    status = 1;
  if (walk.nested.close_failed)
    status = 1;
  return status;
}

}  // namespace hexquill
