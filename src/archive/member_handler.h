// What the archive walk does with each member's object: the walk finds it,
// the handler it is given edits it. The walk knows nothing of ELF.
#pragma once

#include <cstdint>

#include "support/file_stream.h"

namespace hexquill {

// After one member: go on with the next, go on but fail the archive, or
// stop the walk.
enum class walk_step { go_on, member_failed, stop };

class member_handler {
public:
  // The object at the stream's position inside an archive, with limit
  // bytes from there; the stream stays the walk's. display_name starts
  // every message.
  virtual walk_step edit_in_archive(const char *display_name, file_stream &stream, uint64_t limit) = 0;
  // A thin member's object in its own file, the stream at its start. The
  // handler closes the stream: a close can be the first sign of a failed
  // write, and that belongs to this object.
  virtual walk_step edit_member_file(const char *display_name, file_stream stream) = 0;

protected:
  ~member_handler() = default;
};

}  // namespace hexquill
