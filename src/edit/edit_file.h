// Editing one file argument: a plain ELF object or an archive.
#pragma once

#include "edit/edit_context.h"
#include "support/result.h"

namespace hexquill {

// ok when the file was handled, failed after a message.
status edit_one_file(const edit_context &context, const char *path);

}  // namespace hexquill
