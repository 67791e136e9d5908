// The x86 feature-1 AND property in the program-property note of an
// executable or shared object.
#pragma once

#include <cstdint>

#include "support/file_stream.h"

namespace hexquill {

struct program_header {
  uint64_t p_type;
  uint64_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
};

// Sets enable_features and clears disable_features in the first x86
// feature-1 AND property of the file, through a shared mapping. Uses
// file_header and the field accessors left by rewrite_elf_header, which
// must have returned 0 for this file. 0 or 1.
int update_x86_feature_property(const char *path, file_stream *stream);

}  // namespace hexquill
