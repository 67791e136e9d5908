// PLACEHOLDER until the feature update lands.
#include "elf/x86_feature.h"
#include <cstdlib>
namespace hexquill {
int update_x86_feature_property(const char *, file_stream *) { abort(); }
}
