/*
 * Derives from a request the ELF class its machines demand and whether it asks for any change.
 */
#include "support/edit_request.h"

#include "elf/machines.h"

namespace hexquill {

std::optional<int32_t> class_for_machine(int32_t machine)
{
  switch (machine) {
  case EM_386:
  case EM_IAMCU:
    return 1;
  case EM_L1OM:
  case EM_K1OM:
    return 2;
  default:
    return std::nullopt;
  }
}

std::optional<int32_t> input_class(const edit_request &request)
{
  // No machine given and a machine that fits either class both yield nothing.
  return request.input_machine ? class_for_machine(*request.input_machine) : std::nullopt;
}

std::optional<int32_t> output_class(const edit_request &request)
{
  return request.output_machine ? class_for_machine(*request.output_machine) : std::nullopt;
}

bool change_requested(const edit_request &request)
{
  // Optionals count by presence, so an output value of 0 is still a change; feature masks count
  // only when nonzero.
  return request.output_machine || request.output_type || request.output_osabi || request.output_abiversion ||
         request.enable_features != 0 || request.disable_features != 0 || property_change_requested(request);
}

bool property_change_requested(const edit_request &request)
{
  for (const property_masks &masks : request.properties)
    if ((masks.set | masks.clear) != 0)
      return true;
  return false;
}

}  // namespace hexquill
