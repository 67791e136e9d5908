// Editing one file argument: a plain ELF object or an archive.
#pragma once

namespace hexquill {

// 0 when the file was handled, 1 after a message.
int edit_one_file(const char *path);

}  // namespace hexquill
