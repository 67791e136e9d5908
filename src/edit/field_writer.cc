#include "edit/field_writer.h"

#include <string>

#include "elf/program_property.h"
#include "support/diag.h"
#include "support/system_error.h"

namespace hexquill {

std::string part_written(field_id field)
{
  switch (field.part) {
  case field_part::elf_header: return "ELF header";
  case field_part::program_property: return std::string(property_table[field.index].label) + " property";
  case field_part::stack_mark: return "stack mark";
  case field_part::member_header: return "archive member header";
  // A reading: no planner changes one, so none reaches the writer.
  case field_part::hardening: return "object";
  }
  return "object";
}

part_set parts_left(std::span<const field_change> changes)
{
  part_set parts = 0;
  for (const field_change &change : changes)
    if (change.left_in_file())
      parts |= part_bit(change.field);
  return parts;
}

std::string parts_text(part_set parts)
{
  std::string text;
  auto add = [&text](const std::string &part) { text += text.empty() ? part : " and " + part; };
  if ((parts & part_bit({field_part::elf_header, 0})) != 0)
    add(part_written({field_part::elf_header, 0}));
  for (unsigned char k = 0; k < property_kind_count; ++k)
    if ((parts & part_bit({field_part::program_property, k})) != 0)
      add(part_written({field_part::program_property, k}));
  if ((parts & part_bit({field_part::stack_mark, 0})) != 0)
    add(part_written({field_part::stack_mark, 0}));
  if ((parts & part_bit({field_part::member_header, 0})) != 0)
    add(part_written({field_part::member_header, 0}));
  return text;
}

namespace {

bool inside(extent run, extent image)
{
  return run.offset >= image.offset && run.size <= image.size && run.offset - image.offset <= image.size - run.size;
}

// The image that change number index lies in, if any.
const planned_image *image_holding(std::span<const planned_image> images, size_t index, extent place)
{
  for (const planned_image &image : images)
    if (index >= image.first && index - image.first < image.count && inside(place, image.place))
      return &image;
  return nullptr;
}

// The bytes of change that differ, as offsets in the file; the whole
// field when none does.
extent differing(const field_change &change)
{
  size_t first = 0;
  size_t last = change.after.size;
  while (first < change.after.size && first < change.before.size && change.before.data[first] == change.after.data[first])
    ++first;
  while (last > first && last <= change.before.size && change.before.data[last - 1] == change.after.data[last - 1])
    --last;
  if (first == last)
    return change.place;
  return {change.place.offset + first, last - first};
}

// One write of the run [first, end) and which changes it carries.
struct write_run {
  extent bytes;
  size_t count;
  std::span<const unsigned char> data;
  const planned_image *image;
};

// The run that starts with changes[at]: the changes after it that lie in
// the same image, or changes[at] alone.
write_run next_run(std::span<field_change> changes, size_t at, std::span<const planned_image> images)
{
  const field_change &head = changes[at];
  const planned_image *image = image_holding(images, at, head.place);
  if (image == nullptr)
    return {head.place, 1, head.after.view(), nullptr};
  extent span = differing(head);
  uint64_t end = span.offset + span.size;
  size_t count = 1;
  while (at + count < changes.size() && changes[at + count].writable() && !changes[at + count].left_in_file() &&
         image_holding(images, at + count, changes[at + count].place) == image) {
    extent more = differing(changes[at + count]);
    span.offset = more.offset < span.offset ? more.offset : span.offset;
    end = more.offset + more.size > end ? more.offset + more.size : end;
    ++count;
  }
  span.size = end - span.offset;
  return {span, count, image->bytes.subspan(span.offset - image->place.offset, span.size), image};
}

// What a run updates, as its message names it: the part of its first
// change, and of its last when that is another.
std::string run_part(std::span<const field_change> changes)
{
  std::string first = part_written(changes.front().field);
  std::string last = part_written(changes.back().field);
  return first == last ? first : first + " and " + last;
}

// What the file holds of change after a run that reached the file up to
// cut: its new bytes before the cut, its old ones after.
field_bytes held_after_cut(const field_change &change, const write_run &run, uint64_t cut)
{
  field_bytes held = change.before;
  for (size_t k = 0; k < held.size; ++k) {
    uint64_t at = change.place.offset + k;
    if (at >= run.bytes.offset && at < cut)
      held.data[k] = run.data[at - run.bytes.offset];
  }
  return held;
}

// Settles one change of a run that was cut at cut: written when all its
// bytes went out, untouched when none that differ did; else its old bytes
// are put back, and when the file refuses that too it is recorded as
// partly written with what the file now holds.
void settle_cut_change(file_stream &stream, field_change &change, const write_run &run, uint64_t cut)
{
  field_bytes held = held_after_cut(change, run, cut);
  if (held == change.after) {
    change.written = true;
    return;
  }
  if (held == change.before)
    return;
  uint64_t from = change.place.offset > run.bytes.offset ? change.place.offset : run.bytes.offset;
  uint64_t end = change.place.offset + change.place.size;
  uint64_t to = cut < end ? cut : end;
  size_t skip = static_cast<size_t>(from - change.place.offset);
  std::span<const unsigned char> old_bytes = change.before.view().subspan(skip, static_cast<size_t>(to - from));
  size_t restored = 0;
  if (stream.seek(static_cast<int64_t>(from))) {
    write_result put_back = stream.write(old_bytes);
    if (put_back)
      return;
    restored = put_back.written();
  }
  for (size_t k = 0; k < restored; ++k)
    held.data[skip + k] = change.before.data[skip + k];
  change.partly_written = true;
  change.held = held;
}

}  // namespace

status write_changes(const edit_context &context, const char *name, file_stream &stream,
                     std::span<field_change> changes, std::span<const planned_image> images)
{
  size_t i = 0;
  while (i < changes.size()) {
    if (!changes[i].writable() || changes[i].left_in_file()) {
      ++i;
      continue;
    }
    write_run run = next_run(changes, i, images);
    file_stream &to = run.image != nullptr && run.image->stream != nullptr ? *run.image->stream : stream;
    write_result written{0, to.seek(static_cast<int64_t>(run.bytes.offset))};
    if (written)
      written = to.write(run.data);
    if (!written) {
      error(context.sink, "%s: Failed to update %s: %s\n", name, run_part(changes.subspan(i, run.count)).c_str(),
            system_error_text(written.error()).c_str());
      uint64_t cut = run.bytes.offset + written.written();
      for (size_t k = 0; k < run.count && written.written() != 0; ++k)
        settle_cut_change(to, changes[i + k], run, cut);
      return status::failed;
    }
    for (size_t k = 0; k < run.count; ++k)
      changes[i + k].written = true;
    i += run.count;
  }
  return status::ok;
}

}  // namespace hexquill
