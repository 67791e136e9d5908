// How an edit waits for its turn at a file that an earlier file of the
// run may still be editing. A run with one worker passes none; a run with
// several passes one per file argument, so that two workers never edit one
// file (device and inode) at once, and a later file sees what the earlier
// ones left, as it would one after another.
#pragma once

#include <sys/types.h>

namespace hexquill {

// What a file argument turned out to be: one object (or no object at
// all), an archive, or a thin archive, which opens its members' files.
enum class file_kind : unsigned char { single_object, archive, thin_archive };

class file_turn {
public:
  // A stream of this file argument's edit opened the file (dev, ino):
  // returns once no earlier file of the run can still read or write it,
  // before anything is read from it.
  virtual void opened(dev_t dev, ino_t ino) = 0;
  // The file argument's magic was read: only a thin archive opens a file
  // other than itself.
  virtual void kind_known(file_kind kind) = 0;

protected:
  ~file_turn() = default;
};

}  // namespace hexquill
