// PLACEHOLDER until the archive walk lands; replaced by the archive work.
#include "archive/archive_walk.h"
#include <cstdlib>
namespace hexquill {
int edit_archive(const char *, file_stream *, bool) { abort(); }
}
