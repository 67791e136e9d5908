// The one writer of an object's planned changes. It writes them in the
// order given, each the moment the one before succeeded, and marks each
// change written once its write did; the record it leaves is the outcome.
// Changes that lie in one planned image (a whole ELF header, an archive
// member header) go out in one write, from the first byte that differs to
// the last, the bytes between as the image has them.
#pragma once

#include <cstdint>
#include <span>

#include "edit/edit_context.h"
#include "support/extent.h"
#include "support/field_change.h"
#include "support/file_stream.h"
#include "support/result.h"

namespace hexquill {

// Bytes as planned, at place in the file.
struct planned_image {
  extent place;
  std::span<const unsigned char> bytes;  // place.size of them
};

// Writes every change not yet written that has a place, in order; failed
// after the message for the first write that failed ("Failed to update
// <what>: <reason>"), the changes after it left unwritten. name starts the
// message.
status write_changes(const edit_context &context, const char *name, file_stream &stream,
                     std::span<field_change> changes, std::span<const planned_image> images = {});

}  // namespace hexquill
