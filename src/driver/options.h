// The tool's options. One row per option drives the scanner's long-option
// table, the parsing of its value, the usage text and the tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cmdline/option_scanner.h"
#include "support/diag.h"
#include "support/edit_request.h"

namespace hexquill {

// How a row's value is read. The last three take no value: each sets one
// policy of the request.
enum class option_value { none, machine, type, osabi, abiversion, feature, ignore_unmatched, report, check };

constexpr bool takes_value(option_value value)
{
  return value == option_value::machine || value == option_value::type || value == option_value::osabi ||
         value == option_value::abiversion || value == option_value::feature;
}

struct option_row {
  const char *name;      // the long option
  char letter;           // its short form, or 0
  option_value value;    // how its value is read; none: it takes no value
  int32_t edit_request::*field;  // what the value sets; features: null
  bool enable;           // features: set (true) or clear the bit
  const char *usage_argument;    // null: the OSABI keywords
  const char *usage_help;
};

inline constexpr option_row option_table[] = {
    {"input-mach", 0, option_value::machine, &edit_request::input_machine, false,
     "[none|i386|iamcu|l1om|k1om|x86_64]", "Set input machine type"},
    {"output-mach", 0, option_value::machine, &edit_request::output_machine, false,
     "[none|i386|iamcu|l1om|k1om|x86_64]", "Set output machine type"},
    {"input-type", 0, option_value::type, &edit_request::input_type, false, "[none|rel|exec|dyn]",
     "Set input file type"},
    {"output-type", 0, option_value::type, &edit_request::output_type, false, "[none|rel|exec|dyn]",
     "Set output file type"},
    {"input-osabi", 0, option_value::osabi, &edit_request::input_osabi, false, nullptr, "Set input OSABI"},
    {"output-osabi", 0, option_value::osabi, &edit_request::output_osabi, false, nullptr, "Set output OSABI"},
    {"input-abiversion", 0, option_value::abiversion, &edit_request::input_abiversion, false, "[0-255]",
     "Set input ABIVERSION"},
    {"output-abiversion", 0, option_value::abiversion, &edit_request::output_abiversion, false, "[0-255]",
     "Set output ABIVERSION"},
    {"enable-x86-feature", 0, option_value::feature, nullptr, true, "[ibt|shstk|lam_u48|lam_u57]",
     "Enable x86 feature"},
    {"disable-x86-feature", 0, option_value::feature, nullptr, false, "[ibt|shstk|lam_u48|lam_u57]",
     "Disable x86 feature"},
    {"ignore-unmatched", 0, option_value::ignore_unmatched, nullptr, false, "",
     "Pass over objects that do not match"},
    {"report", 0, option_value::report, nullptr, false, "", "Print a line for each changed object"},
    {"check", 0, option_value::check, nullptr, false, "", "Change nothing; report what would change"},
    {"help", 'h', option_value::none, nullptr, false, "", "Display this information"},
    {"version", 'v', option_value::none, nullptr, false, "", "Display the version number of hexquill"},
};
inline constexpr size_t option_count = sizeof option_table / sizeof option_table[0];

// What the scanner returns for a row: its letter, or 150 onwards by position.
constexpr int first_option_code = 150;
constexpr int option_code(size_t row)
{
  return option_table[row].letter != 0 ? option_table[row].letter : first_option_code + static_cast<int>(row);
}

constexpr std::array<long_option, option_count + 1> make_long_options()
{
  std::array<long_option, option_count + 1> options{};
  for (size_t i = 0; i < option_count; ++i)
    options[i] = {option_table[i].name, takes_value(option_table[i].value) ? 1 : 0, nullptr,
                  option_code(i)};
  options[option_count] = {nullptr, 0, nullptr, 0};
  return options;
}

// The scanner's table, in the rows' order, ended by a null row.
inline constexpr std::array<long_option, option_count + 1> long_options = make_long_options();
inline constexpr char short_options[] = "hv";

struct osabi_entry {
  int value;
  const char *keyword;
};
inline constexpr osabi_entry osabi_table[] = {
    {0, "none"},     {1, "HPUX"},    {2, "NetBSD"},  {3, "OVU"},      {3, "Linux"},   {6, "Solaris"},
    {7, "AIX"},      {8, "Irix"},    {9, "FreeBSD"}, {10, "TRU64"},   {11, "Modesto"}, {12, "OpenBSD"},
    {13, "OpenVMS"}, {14, "NSK"},    {15, "AROS"},   {16, "FenixOS"},
};

// Each returns the value, or -1 after a message.
int parse_machine_name(diag_sink &sink, const char *text);
int parse_type_name(diag_sink &sink, const char *text);
int parse_osabi_name(diag_sink &sink, const char *text);
// The feature's bit, or -1 after a message.
int parse_feature_name(diag_sink &sink, const char *text);

// The first keyword for a value, as the report shows it; null when the
// value has none.
const char *machine_keyword(uint32_t value);
const char *type_keyword(uint32_t value);
const char *osabi_keyword(uint32_t value);
// The feature bit's keyword; null for a bit without one.
const char *feature_keyword(uint32_t bit);

// An ABI version as strtoul reads it with base 0, whole and at most 255.
bool parse_abiversion(const char *text, int32_t *value);

// Reads the value of row's option into request: 0, or 1 after a message.
int apply_option_value(diag_sink &sink, const option_row &row, const char *value, edit_request &request);

}  // namespace hexquill
