#include "support/edit_request.h"

#include "elf/machines.h"

namespace hexquill {

int32_t class_for_machine(int32_t machine)
{
  switch (machine) {
  case EM_386:
  case EM_IAMCU:
    return 1;
  case EM_L1OM:
  case EM_K1OM:
    return 2;
  default:
    return 3;
  }
}

int32_t input_class(const edit_request &request)
{
  return request.input_machine == -1 ? -1 : class_for_machine(request.input_machine);
}

int32_t output_class(const edit_request &request)
{
  return request.output_machine == -1 ? 3 : class_for_machine(request.output_machine);
}

bool change_requested(const edit_request &request)
{
  return request.output_machine != -1 || request.output_type != -1 || request.output_osabi != -1 ||
         request.output_abiversion != -1 || request.enable_features != 0 || request.disable_features != 0;
}

}  // namespace hexquill
