// The x86 feature-1 AND property in the program-property note of an
// executable or shared object, as --enable-x86-feature and
// --disable-x86-feature edit it: the program-property walk over the
// PT_NOTE segments, under the note rules of those options.
#pragma once

#include <cstddef>
#include <cstdint>

#include "elf/elf_header.h"
#include "elf/program_property.h"
#include "support/result.h"

namespace hexquill {

// The planned change of the first x86 feature-1 AND property, as the
// header describes the object of size bytes: set enable, clear disable.
expected<property_plan, property_fault> plan_x86_feature_edit(property_source &source, uint64_t size,
                                                              const elf_file_header &header, uint32_t enable,
                                                              uint32_t disable);

// The same over a whole file image in memory.
expected<property_plan, property_fault> plan_x86_feature_edit_in_image(const unsigned char *image, size_t size,
                                                                       const elf_file_header &header,
                                                                       uint32_t enable, uint32_t disable);

}  // namespace hexquill
