// What the command line asked for, read for every object that is edited.
// -1 means "not given": an input condition at -1 matches every object and an
// output value at -1 leaves its field alone.
#pragma once

#include <cstdint>

namespace hexquill {

extern int32_t input_machine;
extern int32_t output_machine;
extern int32_t input_class;   // set only from --input-mach
extern int32_t output_class;  // 3: any class
extern int32_t input_type;
extern int32_t output_type;
extern int32_t input_osabi;
extern int32_t output_osabi;
extern int32_t input_abiversion;
extern int32_t output_abiversion;
extern uint32_t enable_features;
extern uint32_t disable_features;

// The ELF class a machine needs: 1 or 2, or 3 for either.
int32_t class_for_machine(int32_t machine);

// Back to the start-up values; for callers that run the tool's logic more
// than once in one process.
void reset_option_state();

}  // namespace hexquill
