// The tool's options: the long-option table, the keyword tables and the
// parsers that turn option values into ELF values.
#pragma once

#include <cstdint>

#include "cmdline/option_scanner.h"

namespace hexquill {

enum option_code {
  option_input_mach = 150,
  option_output_mach,
  option_input_type,
  option_output_type,
  option_input_osabi,
  option_output_osabi,
  option_input_abiversion,
  option_output_abiversion,
  option_enable_x86_feature,
  option_disable_x86_feature,
};

extern const long_option long_options[];

struct osabi_entry {
  int value;
  const char *keyword;
};
constexpr int osabi_table_size = 16;
extern const osabi_entry osabi_table[osabi_table_size];

// Each returns the value, or -1 after a message.
int parse_machine_name(const char *text);
int parse_type_name(const char *text);
int parse_osabi_name(const char *text);
// 0 after updating the feature masks, -1 after a message.
int apply_x86_feature(const char *text, bool enable);

// An ABI version as strtoul reads it with base 0, whole and at most 255.
bool parse_abiversion(const char *text, int32_t *value);

// Stores the value of option 150-159 in the option state: 0, or 1 after a
// message.
int apply_option_value(int option, const char *value);

// Whether any output value or feature change was asked for.
bool change_requested();

}  // namespace hexquill
