/*
 * Narrows the general property planner to the x86 feature-1 property. Both entry points wrap the
 * enable and disable masks in a request and pass it on under the x86 feature note rules, one
 * reading through a source, the other from memory. The planner's result is returned unchanged.
 */
#include "elf/x86_feature.h"

namespace hexquill {

namespace {

property_request feature_request(uint32_t enable, uint32_t disable)
{
  // The entries left zero ask for nothing, so the other two properties are not looked for.
  property_request request{};
  request[static_cast<size_t>(property_kind::x86_feature_1)] = {enable, disable};
  return request;
}

}  // namespace

expected<property_plan, property_fault> plan_x86_feature_edit(property_source &source, uint64_t size,
                                                              const elf_file_header &header, uint32_t enable,
                                                              uint32_t disable)
{
  return plan_property_edit(source, size, header, feature_request(enable, disable), note_rules::x86_feature_options);
}

expected<property_plan, property_fault> plan_x86_feature_edit_in_image(const unsigned char *image, size_t size,
                                                                       const elf_file_header &header,
                                                                       uint32_t enable, uint32_t disable)
{
  return plan_property_edit_in_image(image, size, header, feature_request(enable, disable),
                                     note_rules::x86_feature_options);
}

}  // namespace hexquill
