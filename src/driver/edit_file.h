// Editing one file argument: a plain ELF object or an archive.
#pragma once

#include "support/edit_context.h"

namespace hexquill {

// 0 when the file was handled, 1 after a message.
int edit_one_file(const edit_context &context, const char *path);

}  // namespace hexquill
