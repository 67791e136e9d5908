// The x86 feature-1 AND property in the program-property note of an
// executable or shared object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "elf/elf_header.h"
#include "support/edit_context.h"
#include "support/file_stream.h"
#include "support/result.h"
#include "support/object_outcome.h"

namespace hexquill {

// The last three come only from the file: a failed read or write.
enum class feature_walk {
  updated,
  not_found,
  bad_program_headers,
  bad_note_segment,
  unreadable_program_headers,
  unreadable_note,
  unwritable_mask,
};

// Sets enable and clears disable in the first x86 feature-1 AND property of
// the file image (the whole file, size bytes), as the header describes it.
// Reads and writes nothing outside the image; writes only a mask that
// changes.
feature_walk update_x86_features_in_image(unsigned char *image, size_t size, const elf_file_header &header,
                                          uint32_t enable, uint32_t disable);

struct feature_edit {
  status done = status::failed;  // failed after a message
  // not_looked for an object that is not i386 or x86-64 (reported, or
  // passed over when the request says so).
  feature_state state = feature_state::not_looked;
  uint32_t before = 0;  // the mask as read and as written (or as --check
  uint32_t after = 0;   // would write it), when found
};

// The same for the file behind the stream, with the request's feature
// bits: positioned reads in bounded pieces, whatever the segments' sizes,
// and one checked write of the mask (none when the request only checks).
// header is what rewrite_elf_header returned for this file.
feature_edit update_x86_feature_property(const edit_context &context, const char *path, file_stream &stream,
                                         const elf_file_header &header);

}  // namespace hexquill
