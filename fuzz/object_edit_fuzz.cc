// The whole edit of one object over an arbitrary image, with a request
// drawn from the input and built by the tool's own option parser: header
// changes with input conditions, the x86 feature options, --mark and
// --unmark of property bits and of the stack mark, --check and
// --ignore-unmatched, mixed. What the command line refuses is not run. The
// object is a file argument (the whole file) or a member (after a few bytes
// of its archive, cut to a size limit with bytes after it). The file's bytes
// must change exactly where the outcome's record says a change was written;
// --check records what the edit would write; a failure has a message and,
// under --mark and --unmark, changes nothing;
// the same request again, or each of its parts alone, finds nothing more to
// write; every change in the record is one the request asked for.
//
// Or the object is the one member of an archive whose header comes from
// the input, edited through the whole file path, with --deterministic
// drawn too and writes cut short (a write that moves a few bytes, then
// refused ones): the file then holds each change's new bytes where the
// record says written, the bytes the record gives where it says partly
// written, and the old bytes everywhere else; a member that fails under
// --mark or --unmark with nothing written is as it was; and a second run
// without the cut finishes, after which a third finds nothing to write.
#include <cstring>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "edit/edit_file.h"
#include "edit/edit_object.h"
#include "elf/elf_header.h"
#include "elf/stack_mark_field.h"
#include "fuzz_support.h"

using namespace hexquill;

namespace {

// The options a request is drawn from, one or two arguments each.
struct drawn_option {
  const char *name;
  const char *value;  // null: the option takes none
};

const drawn_option option_pool[] = {
    {"--output-osabi", "linux"},       {"--output-osabi", "FreeBSD"},   {"--output-osabi", "none"},
    {"--input-osabi", "none"},         {"--input-osabi", "linux"},      {"--output-type", "exec"},
    {"--output-type", "dyn"},          {"--output-type", "rel"},        {"--output-type", "none"},
    {"--input-type", "rel"},           {"--input-type", "exec"},        {"--input-type", "dyn"},
    {"--output-mach", "x86_64"},       {"--output-mach", "i386"},       {"--output-mach", "183"},
    {"--input-mach", "x86_64"},        {"--input-mach", "i386"},        {"--output-abiversion", "1"},
    {"--output-abiversion", "0"},      {"--input-abiversion", "0"},     {"--enable-x86-feature", "ibt"},
    {"--enable-x86-feature", "shstk"}, {"--disable-x86-feature", "ibt"}, {"--disable-x86-feature", "shstk"},
    {"--enable-x86-feature", "lam_u48"}, {"--disable-x86-feature", "lam_u57"}, {"--mark", "IBT"},
    {"--unmark", "IBT"},               {"--mark", "SHSTK"},             {"--unmark", "SHSTK"},
    {"--mark", "x86-64-v2"},           {"--unmark", "x86-64-v4"},       {"--mark", "x86-64-baseline"},
    {"--mark", "BTI"},                 {"--unmark", "PAC"},             {"--mark", "GCS"},
    {"--mark", "execstack"},           {"--unmark", "execstack"},       {"--check", nullptr},
    {"--ignore-unmatched", nullptr},
};
constexpr size_t pool_size = sizeof option_pool / sizeof option_pool[0];
static_assert(pool_size % 8 == 0, "whole bytes of option bits");

// Where the object lies in the file and as what it is edited.
struct placement {
  object_role role = object_role::file_argument;
  uint64_t base = 0;
  std::optional<uint64_t> size;
};

// The request the command line builds from the drawn options, or nothing
// when it refuses them or asks for no change. One bit per option of the
// pool, so that a single flipped bit adds or drops a part.
std::optional<edit_request> drawn_request(hqfuzz::control &c)
{
  std::vector<std::string> args{"hexquill"};
  for (size_t byte = 0; byte < pool_size / 8; ++byte) {
    uint8_t bits = c.byte();
    for (size_t bit = 0; bit < 8; ++bit) {
      if ((bits >> bit & 1) == 0)
        continue;
      const drawn_option &option = option_pool[byte * 8 + bit];
      args.emplace_back(option.name);
      if (option.value != nullptr)
        args.emplace_back(option.value);
    }
  }
  args.emplace_back("image");
  std::vector<char *> argv;
  for (std::string &arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  hqfuzz::message_sink refusals;
  parsed_command parsed =
      parse_command_line(static_cast<int>(args.size()), argv.data(), argument_order::permute, refusals);
  if (parsed.what != command::edit)
    return std::nullopt;
  return parsed.request;
}

struct run {
  object_outcome outcome;
  std::string messages;
  int tool_count = 0;
};

// The outcome's changes view record, which the caller keeps.
run edit_once(const edit_request &request, const placement &where, change_list &record)
{
  hqfuzz::object_edit edit(request, "image");
  run result;
  result.outcome = edit_object(edit.context, "image", {edit.stream, where.base, where.size, {}}, where.role, record);
  if (close_after_edit(edit.sink, edit.stream, "image", "object") != status::ok)
    result.outcome.verdict = object_verdict::failed;
  result.messages = edit.sink.all;
  result.tool_count = edit.sink.tool_count;
  return result;
}

bool is_header_field(field_id field)
{
  return field.part == field_part::elf_header;
}

// A written change's place lies in the file, held its before bytes and
// holds its after bytes; marks those bytes in written.
void check_written_place(const hqfuzz::bytes &before, const hqfuzz::bytes &after, const field_change &change,
                         std::vector<bool> &written)
{
  HQ_CHECK(change.writable());
  HQ_CHECK(change.place.offset <= before.size() && before.size() - change.place.offset >= change.place.size);
  HQ_CHECK(change.before.size == change.place.size && change.after.size == change.place.size);
  for (size_t i = 0; i < change.place.size; ++i) {
    size_t at = static_cast<size_t>(change.place.offset) + i;
    HQ_CHECK(before[at] == change.before.data[i]);
    HQ_CHECK(after[at] == change.after.data[i]);
    written[at] = true;
  }
}

// Each written change's place holds its after bytes, and every other byte
// is as it was: those of a change not written among them.
void check_bytes(const hqfuzz::bytes &before, const hqfuzz::bytes &after, const object_outcome &outcome)
{
  HQ_CHECK(after.size() == before.size());
  std::vector<bool> written(before.size(), false);
  for (const field_change &change : outcome.changes)
    if (change.written)
      check_written_place(before, after, change, written);
  for (size_t i = 0; i < before.size(); ++i)
    HQ_CHECK(written[i] || before[i] == after[i]);
}

std::optional<int32_t> output_of(const header_change &change, field_id field)
{
  switch (static_cast<header_field>(field.index)) {
  case header_field::machine: return change.output_machine;
  case header_field::type: return change.output_type;
  case header_field::osabi: return change.output_osabi;
  case header_field::abiversion: return change.output_abiversion;
  }
  return std::nullopt;
}

uint64_t field_of(const header_fields &fields, field_id field)
{
  switch (static_cast<header_field>(field.index)) {
  case header_field::machine: return fields.machine;
  case header_field::type: return fields.type;
  case header_field::osabi: return fields.osabi;
  case header_field::abiversion: return fields.abiversion;
  }
  return 0;
}

constexpr field_id header_field_ids[] = {field_of(header_field::machine), field_of(header_field::type),
                                         field_of(header_field::osabi), field_of(header_field::abiversion)};

// A property's change: the old value with the requested bits set and
// cleared, for a property the request names.
void check_property_change(const edit_request &request, const field_change &change)
{
  property_request wanted = requested_properties(request);
  size_t k = change.field.index;
  HQ_CHECK(change.field.part == field_part::program_property && k < property_kind_count &&
           (wanted[k].set | wanted[k].clear) != 0);
  uint64_t set = wanted[k].set, clear = wanted[k].clear;
  HQ_CHECK(!change.old_value || change.new_value == ((*change.old_value | set) & ~clear));
}

// A change in the record is one the request asked for, to the value it
// asked for.
void check_recorded(const edit_request &request, const object_outcome &outcome, const field_change &change)
{
  if (is_header_field(change.field)) {
    std::optional<int32_t> output = output_of(request.header, change.field);
    HQ_CHECK(output.has_value() && change.new_value == static_cast<uint64_t>(*output));
    HQ_CHECK(outcome.header_read && change.old_value == field_of(outcome.before, change.field));
    return;
  }
  if (change.field == stack_mark_field) {
    HQ_CHECK(request.execstack.has_value());
    return;
  }
  check_property_change(request, change);
}

bool recorded(const object_outcome &outcome, field_id field)
{
  for (const field_change &change : outcome.changes)
    if (change.field == field)
      return true;
  return false;
}

// Every change in the record is asked for; an object edited as wanted has
// each output field as asked, and a change recorded for each that differed.
void check_record(const edit_request &request, const object_outcome &outcome)
{
  for (const field_change &change : outcome.changes)
    check_recorded(request, outcome, change);
  if (outcome.verdict != object_verdict::changed && outcome.verdict != object_verdict::unchanged)
    return;
  HQ_CHECK(outcome.header_read);
  for (field_id field : header_field_ids) {
    std::optional<int32_t> output = output_of(request.header, field);
    if (!output)
      continue;
    HQ_CHECK(field_of(outcome.after, field) == static_cast<uint64_t>(*output));
    HQ_CHECK(field_of(outcome.before, field) == field_of(outcome.after, field) || recorded(outcome, field));
  }
}

// A write into the ELF header (other than its own fields) or into a table
// that steers the walks makes a second run see another object.
bool steering_write(const hqfuzz::bytes &image, const placement &where, const object_outcome &outcome)
{
  if (where.base >= image.size())
    return false;
  std::span<const unsigned char> bytes(image.data() + where.base, image.size() - where.base);
  change_list none;
  header_plan read;
  if (plan_header_edit(bytes, header_change{}, read, none))
    return false;
  const elf_file_header &h = read.header;
  extent steering[] = {{where.base, h.is_64bit() ? elf64_header_size : elf32_header_size},
                       {where.base + h.e_phoff, uint64_t{h.e_phentsize} * h.e_phnum},
                       {where.base + h.e_shoff, uint64_t{h.e_shentsize} * h.e_shnum}};
  for (const field_change &change : outcome.changes)
    if (change.written && !is_header_field(change.field))
      for (extent table : steering)
        if (overlaps(change.place, table))
          return true;
  return false;
}

// The request's parts, each alone, as a second run would make them: the
// output fields, the x86 feature options, each property's bits, the stack
// mark. No input condition: the first run found them met.
std::vector<edit_request> parts_of(const edit_request &request)
{
  edit_request bare = request;
  bare.header = {};
  bare.enable_features = bare.disable_features = 0;
  bare.properties = {};
  bare.execstack.reset();
  std::vector<edit_request> parts;
  edit_request header = bare;
  header.header.output_machine = request.header.output_machine;
  header.header.output_type = request.header.output_type;
  header.header.output_osabi = request.header.output_osabi;
  header.header.output_abiversion = request.header.output_abiversion;
  if (header_change_requested(header))
    parts.push_back(header);
  if ((request.enable_features | request.disable_features) != 0) {
    edit_request features = bare;
    features.enable_features = request.enable_features;
    features.disable_features = request.disable_features;
    parts.push_back(features);
  }
  for (size_t k = 0; k < property_kind_count; ++k)
    if ((request.properties[k].set | request.properties[k].clear) != 0) {
      edit_request one = bare;
      one.properties[k] = request.properties[k];
      parts.push_back(one);
    }
  if (request.execstack) {
    edit_request stack = bare;
    stack.execstack = request.execstack;
    parts.push_back(stack);
  }
  return parts;
}

const char other_machine[] = "hexquill: Error: image: Not an i386 nor x86-64 ELF file\n";

void check_messages(const run &first)
{
  if (first.outcome.verdict == object_verdict::failed)
    HQ_CHECK(first.tool_count >= 1);
  else
    HQ_CHECK(first.messages.empty() || first.messages == other_machine);
}

// What the same request, or a part of it, finds after the first run: no
// byte to write.
void check_nothing_more(const edit_request &request, const placement &where, const hqfuzz::bytes &now)
{
  change_list record;
  run again = edit_once(request, where, record);
  HQ_CHECK(!again.outcome.wrote_any());
  HQ_CHECK(hqfuzz::read_bytes("image") == now);
  check_messages(again);
}

// What was written goes with the verdict: nothing under --check, nor for
// an object passed over or already as wanted, something for a changed one;
// all of --mark and --unmark is planned before anything is written, so a
// failure there leaves the file as it was.
void check_writes(const edit_request &request, const object_outcome &outcome, bool file_as_it_was)
{
  bool wrote = outcome.wrote_any();
  object_verdict verdict = outcome.verdict;
  if (request.writes == write_policy::check_only)
    HQ_CHECK(!wrote);
  else if (verdict == object_verdict::changed)
    HQ_CHECK(wrote);
  if (verdict == object_verdict::unchanged || verdict == object_verdict::passed_over)
    HQ_CHECK(!wrote);
  if (mark_change_requested(request) && verdict == object_verdict::failed)
    HQ_CHECK(!wrote && file_as_it_was);
}

// --check plans what the edit writes: the same request written, unless
// it fails, records the same changes.
void check_as_written(const edit_request &request, const placement &where, const object_outcome &checked)
{
  edit_request writing = request;
  writing.writes = write_policy::write;
  change_list record;
  run real = edit_once(writing, where, record);
  if (real.outcome.verdict == object_verdict::failed)
    return;
  std::span<const field_change> planned = real.outcome.changes;
  HQ_CHECK(planned.size() == checked.changes.size());
  for (size_t i = 0; i < planned.size(); ++i) {
    const field_change &a = planned[i], &b = checked.changes[i];
    HQ_CHECK(a.field == b.field && a.place.offset == b.place.offset && a.place.size == b.place.size);
    HQ_CHECK(a.old_value == b.old_value && a.new_value == b.new_value && a.before == b.before && a.after == b.after);
  }
}

// The member's record as the edit handed it on, kept past the call.
class member_record final : public outcome_sink {
public:
  void object_done(const object_name &, const object_outcome &outcome) override
  {
    verdict = outcome.verdict;
    changes.assign(outcome.changes.begin(), outcome.changes.end());
    ++count;
  }
  object_verdict verdict = object_verdict::failed;
  std::vector<field_change> changes;
  int count = 0;
};

// One member of an archive, its header's date, owner, group and mode
// taken from the input (digits or not), the image as its data.
hqfuzz::bytes one_member_archive(hqfuzz::control &c)
{
  static const char *const texts[] = {"0", "1700000000", "1000", "644", "100644", "12x", "", "0000000000"};
  std::string header = "image/          ";
  for (unsigned width : {12u, 6u, 6u, 8u}) {
    std::string field = texts[c.byte() % 8];
    field.resize(width, ' ');
    header += field.substr(0, width);
  }
  const uint8_t *image = c.data + c.used;
  size_t image_size = c.size - c.used;
  std::string length = std::to_string(image_size);
  length.resize(10, ' ');
  header += length + "`\n";
  std::string start = "!<arch>\n" + header;
  hqfuzz::bytes archive(start.begin(), start.end());
  archive.insert(archive.end(), image, image + image_size);
  if (image_size % 2 != 0)
    archive.push_back('\n');
  return archive;
}

// The archive's edit through the whole file path; the messages go to sink.
member_record edit_archive(const edit_request &request, hqfuzz::write_cut cut, hqfuzz::message_sink &sink)
{
  const hqfuzz::scratch_opener opener(hqfuzz::scratch_directory(), cut);
  member_record record;
  const edit_context context{request, sink, opener, nullptr, &record};
  (void)edit_one_file(context, "lib.a");
  return record;
}

// What the file holds is what the record says: after where written, held
// where partly written, before elsewhere.
void check_archive_bytes(const hqfuzz::bytes &before, const hqfuzz::bytes &after, const member_record &record)
{
  HQ_CHECK(after.size() == before.size());
  hqfuzz::bytes expected = before;
  for (const field_change &change : record.changes) {
    if (!change.left_in_file())
      continue;
    HQ_CHECK(!(change.written && change.partly_written));
    HQ_CHECK(change.writable() && change.place.offset + change.place.size <= before.size());
    const field_bytes &now = change.written ? change.after : change.held;
    HQ_CHECK(now.size == change.place.size);
    for (size_t i = 0; i < now.size; ++i) {
      HQ_CHECK(before[change.place.offset + i] == change.before.data[i]);
      expected[change.place.offset + i] = now.data[i];
    }
  }
  HQ_CHECK(after == expected);
}

bool left_partly(const member_record &record)
{
  for (const field_change &change : record.changes)
    if (change.partly_written)
      return true;
  return false;
}

// The control bytes left in c, then the image: the rest of the input.
void check_archive_edit(hqfuzz::control &c, edit_request request)
{
  uint8_t bits = c.byte();
  if ((bits & 1) != 0)
    request.member_headers = member_header_policy::deterministic;
  digest_request(request);
  hqfuzz::write_cut cut{bits >> 1 & 3, static_cast<size_t>(c.byte() % 16), c.byte() % 3};
  hqfuzz::bytes archive = one_member_archive(c);
  hqfuzz::write_bytes("lib.a", archive.data(), archive.size());

  hqfuzz::message_sink sink;
  member_record first = edit_archive(request, cut, sink);
  hqfuzz::bytes after = hqfuzz::read_bytes("lib.a");
  HQ_CHECK(first.count == 1);
  HQ_CHECK(first.verdict != object_verdict::failed || sink.tool_count >= 1);
  check_archive_bytes(archive, after, first);
  bool wrote = false;
  for (const field_change &change : first.changes)
    wrote = wrote || change.left_in_file();
  if (request.writes == write_policy::check_only)
    HQ_CHECK(!wrote && after == archive);
  if (first.verdict == object_verdict::failed && !wrote)
    HQ_CHECK(after == archive);
  // A torn field is refused by the next run, as any field not in the
  // archivers' form is; nor can a run that changed the object's own
  // tables be expected to see the same object again.
  if (request.writes != write_policy::write || left_partly(first) || first.verdict == object_verdict::passed_over)
    return;
  for (const field_change &change : first.changes)
    if (!is_header_field(change.field) && change.field.part != field_part::member_header)
      return;
  sink.reset();
  member_record second = edit_archive(request, {}, sink);
  hqfuzz::bytes finished = hqfuzz::read_bytes("lib.a");
  check_archive_bytes(after, finished, second);
  if (second.verdict == object_verdict::failed)
    return;
  sink.reset();
  member_record third = edit_archive(request, {}, sink);
  for (const field_change &change : third.changes)
    HQ_CHECK(!change.left_in_file());
  HQ_CHECK(hqfuzz::read_bytes("lib.a") == finished);
}

}  // namespace

int hqfuzz_object_edit(const uint8_t *data, size_t size)
{
  hqfuzz::control c{data, size};
  uint8_t mode = c.byte();
  uint8_t prefix = c.byte() % 16;
  uint8_t tail = c.byte() % 32;
  std::optional<edit_request> drawn = drawn_request(c);
  const uint8_t *image = data + c.used;
  size_t image_size = size - c.used;
  placement where;
  if ((mode & 1) != 0) {
    where.role = object_role::member;
    where.base = prefix < image_size ? prefix : 0;
    // Cut to a member's limit, or all the rest of the file.
    uint64_t rest = image_size - where.base;
    where.size = (mode & 2) != 0 && tail < rest ? rest - tail : rest;
  }
  const hqfuzz::bytes before = hqfuzz::enter_with_file("object_edit", "image", image, image_size);
  if (!drawn) {
    hqfuzz::leave_scratch();
    return 0;
  }
  const edit_request &request = *drawn;
  if ((mode & 0x80) != 0) {
    check_archive_edit(c, request);
    hqfuzz::leave_scratch();
    return 0;
  }

  change_list record;
  run first = edit_once(request, where, record);
  const object_outcome &outcome = first.outcome;
  const hqfuzz::bytes after = hqfuzz::read_bytes("image");
  check_messages(first);
  check_bytes(before, after, outcome);
  check_record(request, outcome);
  check_writes(request, outcome, before == after);

  // A new type or machine may bring a part within reach that the first run
  // rightly left alone (the type as read decides).
  bool reach_moved = outcome.header_read &&
                     (outcome.before.type != outcome.after.type || outcome.before.machine != outcome.after.machine);
  if (request.writes == write_policy::check_only)
    check_as_written(request, where, outcome);
  if (request.writes == write_policy::check_only || steering_write(before, where, outcome) || reach_moved) {
    hqfuzz::leave_scratch();
    return 0;
  }
  check_nothing_more(request, where, after);
  if (outcome.verdict == object_verdict::changed || outcome.verdict == object_verdict::unchanged)
    for (const edit_request &part : parts_of(request))
      check_nothing_more(part, where, after);
  hqfuzz::leave_scratch();
  return 0;
}

HQ_FUZZ_ENTRY(object_edit)
