#include "edit/field_writer.h"

#include <string>

#include "elf/program_property.h"
#include "support/diag.h"
#include "support/system_error.h"

namespace hexquill {

namespace {

// What a failed write could not update, as its message names it.
std::string part_written(field_id field)
{
  switch (field.part) {
  case field_part::elf_header: return "ELF header";
  case field_part::program_property: return std::string(property_table[field.index].label) + " property";
  case field_part::stack_mark: return "stack mark";
  case field_part::member_header: return "archive member header";
  }
  return "object";
}

bool inside(extent run, extent image)
{
  return run.offset >= image.offset && run.size <= image.size && run.offset - image.offset <= image.size - run.size;
}

const planned_image *image_holding(std::span<const planned_image> images, extent place)
{
  for (const planned_image &image : images)
    if (inside(place, image.place))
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
};

// The run that starts with changes[0]: the changes after it that lie in
// the same image, or changes[0] alone.
write_run next_run(std::span<field_change> changes, std::span<const planned_image> images)
{
  const field_change &head = changes[0];
  const planned_image *image = image_holding(images, head.place);
  if (image == nullptr)
    return {head.place, 1, head.after.view()};
  extent span = differing(head);
  uint64_t end = span.offset + span.size;
  size_t count = 1;
  while (count < changes.size() && changes[count].writable() && !changes[count].written &&
         image_holding(images, changes[count].place) == image) {
    extent more = differing(changes[count]);
    span.offset = more.offset < span.offset ? more.offset : span.offset;
    end = more.offset + more.size > end ? more.offset + more.size : end;
    ++count;
  }
  span.size = end - span.offset;
  return {span, count, image->bytes.subspan(span.offset - image->place.offset, span.size)};
}

}  // namespace

status write_changes(const edit_context &context, const char *name, file_stream &stream,
                     std::span<field_change> changes, std::span<const planned_image> images)
{
  size_t i = 0;
  while (i < changes.size()) {
    if (!changes[i].writable() || changes[i].written) {
      ++i;
      continue;
    }
    write_run run = next_run(changes.subspan(i), images);
    sys_result written = stream.seek(static_cast<int64_t>(run.bytes.offset));
    if (written)
      written = stream.write(run.data);
    if (!written) {
      error(context.sink, "%s: Failed to update %s: %s\n", name, part_written(changes[i].field).c_str(),
            system_error_text(written.error()).c_str());
      return status::failed;
    }
    for (size_t k = 0; k < run.count; ++k)
      changes[i + k].written = true;
    i += run.count;
  }
  return status::ok;
}

}  // namespace hexquill
