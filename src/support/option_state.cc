/*
 * Holds the option values as plain globals shared by the whole process; reset_option_state repeats
 * their initializers by hand, so a changed default must be changed in both places.
 */
#include "support/option_state.h"

namespace hexquill {

int32_t input_machine = -1;
int32_t output_machine = -1;
int32_t input_class = -1;
int32_t output_class = 3;
int32_t input_type = -1;
int32_t output_type = -1;
int32_t input_osabi = -1;
int32_t output_osabi = -1;
int32_t input_abiversion = -1;
int32_t output_abiversion = -1;
uint32_t enable_features = 0;
uint32_t disable_features = 0;

int32_t class_for_machine(int32_t machine)
{
  switch (machine) {
  case 3:    // EM_386
  case 6:    // EM_IAMCU
    return 1;
  case 180:  // EM_L1OM
  case 181:  // EM_K1OM
    return 2;
  // A machine that was not given, -1, also lands here and gives 3, the value output_class starts
  // with.
  default:
    return 3;
  }
}

void reset_option_state()
{
  input_machine = output_machine = -1;
  input_class = -1;
  output_class = 3;
  input_type = output_type = -1;
  input_osabi = output_osabi = -1;
  input_abiversion = output_abiversion = -1;
  enable_features = disable_features = 0;
}

}  // namespace hexquill
