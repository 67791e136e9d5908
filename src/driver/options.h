// The tool's options. One row per option drives the scanner's long-option
// table, the parsing of its value, the usage text and the tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "cmdline/option_scanner.h"
#include "elf/elf_header.h"
#include "elf/header_keywords.h"
#include "support/diag.h"
#include "edit/edit_request.h"
#include "support/result.h"

namespace hexquill {

// How a row's value is read. The rest take no value: four set one policy
// of the request each, and two are commands of their own. The list of
// files0_from and the workers of jobs belong to the command line, not to
// the request.
enum class option_kind {
  machine,
  type,
  osabi,
  abiversion,
  feature,
  property,
  deterministic,
  ignore_unmatched,
  report,
  check,
  require,
  files0_from,
  jobs,
  help,
  version,
};

// What a feature or property row does with its bit; none for every other
// row.
enum class feature_action : unsigned char { none, enable, disable, mark, unmark };

// --report's format is optional, given only as --report=FORMAT.
constexpr bool takes_optional_value(option_kind kind)
{
  return kind == option_kind::report;
}

constexpr bool takes_value(option_kind kind)
{
  return kind == option_kind::machine || kind == option_kind::type || kind == option_kind::osabi ||
         kind == option_kind::abiversion || kind == option_kind::feature || kind == option_kind::property ||
         kind == option_kind::require || kind == option_kind::files0_from || kind == option_kind::jobs;
}

struct option_row {
  const char *name;      // the long option
  char letter;           // its short form, or 0
  option_kind kind;      // how its value is read, if it takes one
  field_value header_change::*field;  // what the value sets; features: null
  feature_action action;
  const char *usage_argument;    // null: the OSABI keywords
  const char *usage_help;
  const char *usage_note;        // a second help line, or null
};

inline constexpr char machine_note[] = "(or a number; hexquill(1) lists every name)";
inline constexpr char osabi_note[] = "(or a number from 0 to 255; see hexquill(1))";
// They never reach relocatable objects or archive members; --mark does.
inline constexpr char feature_note[] = "(both reach only executables and shared objects)";
inline constexpr char property_note[] = "(x86-64-v4, IBT, BTI, PAC, ...; see hexquill(1))";
// After the --mark and --unmark rows: the one name that is no property.
inline constexpr char stack_note[] = "(and execstack: an executable stack, any machine)";

inline constexpr option_row option_table[] = {
    {"input-mach", 0, option_kind::machine, &header_change::input_machine, feature_action::none,
     "[none|i386|iamcu|l1om|k1om|x86_64]", "Set input machine type", machine_note},
    {"output-mach", 0, option_kind::machine, &header_change::output_machine, feature_action::none,
     "[none|i386|iamcu|l1om|k1om|x86_64]", "Set output machine type", machine_note},
    {"input-type", 0, option_kind::type, &header_change::input_type, feature_action::none,
     "[none|rel|exec|dyn]", "Set input file type", nullptr},
    {"output-type", 0, option_kind::type, &header_change::output_type, feature_action::none,
     "[none|rel|exec|dyn]", "Set output file type", nullptr},
    {"input-osabi", 0, option_kind::osabi, &header_change::input_osabi, feature_action::none, nullptr,
     "Set input OSABI", osabi_note},
    {"output-osabi", 0, option_kind::osabi, &header_change::output_osabi, feature_action::none, nullptr,
     "Set output OSABI", osabi_note},
    {"input-abiversion", 0, option_kind::abiversion, &header_change::input_abiversion, feature_action::none,
     "[0-255]", "Set input ABIVERSION", nullptr},
    {"output-abiversion", 0, option_kind::abiversion, &header_change::output_abiversion, feature_action::none,
     "[0-255]", "Set output ABIVERSION", nullptr},
    {"enable-x86-feature", 0, option_kind::feature, nullptr, feature_action::enable,
     "[ibt|shstk|lam_u48|lam_u57]", "Enable x86 feature", nullptr},
    {"disable-x86-feature", 0, option_kind::feature, nullptr, feature_action::disable,
     "[ibt|shstk|lam_u48|lam_u57]", "Disable x86 feature", feature_note},
    {"mark", 0, option_kind::property, nullptr, feature_action::mark, "NAME",
     "Set a program property bit", property_note},
    {"unmark", 0, option_kind::property, nullptr, feature_action::unmark, "NAME",
     "Clear a program property bit", property_note},
    {"deterministic", 0, option_kind::deterministic, nullptr, feature_action::none, "",
     "Zero archive member dates, owners; mode 644", "(as an archiver's deterministic mode writes them)"},
    {"ignore-unmatched", 0, option_kind::ignore_unmatched, nullptr, feature_action::none, "",
     "Pass over objects that do not match", nullptr},
    {"report", 0, option_kind::report, nullptr, feature_action::none, "[=FORMAT]",
     "Print a line for each changed object", "(FORMAT: text, json or sarif)"},
    {"check", 0, option_kind::check, nullptr, feature_action::none, "", "Change nothing; report what would change",
     nullptr},
    {"require", 0, option_kind::require, nullptr, feature_action::none, "NAME[=VALUE],...",
     "Report objects short of a hardening reading", "(relro=full, pie, canary, ...; status 2 when one is)"},
    {"files0-from", 0, option_kind::files0_from, nullptr, feature_action::none, "FILE",
     "Also edit the files named in FILE", "(names ended by zero bytes; - is standard input)"},
    {"jobs", 'j', option_kind::jobs, nullptr, feature_action::none, "N", "Edit with N workers; 0: one per CPU",
     "(the output is that of one, the default)"},
    {"help", 'h', option_kind::help, nullptr, feature_action::none, "", "Display this information", nullptr},
    {"version", 'v', option_kind::version, nullptr, feature_action::none, "",
     "Display the version number of hexquill", nullptr},
};
inline constexpr size_t option_count = sizeof option_table / sizeof option_table[0];

// What the scanner returns for a row: its letter, or 150 onwards by position.
constexpr int first_option_code = 150;
constexpr int option_code(size_t row)
{
  return option_table[row].letter != 0 ? option_table[row].letter : first_option_code + static_cast<int>(row);
}

// An abbreviation that named one option alone before a later option began
// the same way: it keeps naming that option, as an exact name of its own.
struct kept_abbreviation {
  const char *name;
  const char *option;
};
inline constexpr kept_abbreviation kept_abbreviations[] = {
    {"d", "disable-x86-feature"}, {"r", "report"}, {"re", "report"}};
inline constexpr size_t kept_abbreviation_count = std::size(kept_abbreviations);
inline constexpr size_t long_option_count = option_count + kept_abbreviation_count;

constexpr bool same_name(const char *a, const char *b)
{
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

constexpr size_t option_row_named(const char *name)
{
  size_t row = 0;
  while (row < option_count && !same_name(option_table[row].name, name))
    ++row;
  return row;
}

constexpr long_option long_option_of(const char *name, size_t row)
{
  const option_kind kind = option_table[row].kind;
  return {name, takes_value(kind) ? 1 : takes_optional_value(kind) ? 2 : 0, nullptr, option_code(row)};
}

constexpr std::array<long_option, long_option_count + 1> make_long_options()
{
  std::array<long_option, long_option_count + 1> options{};
  for (size_t i = 0; i < option_count; ++i)
    options[i] = long_option_of(option_table[i].name, i);
  for (size_t i = 0; i < kept_abbreviation_count; ++i)
    options[option_count + i] = long_option_of(kept_abbreviations[i].name,
                                               option_row_named(kept_abbreviations[i].option));
  options[long_option_count] = {nullptr, 0, nullptr, 0};
  return options;
}

constexpr bool abbreviations_name_rows()
{
  for (const kept_abbreviation &kept : kept_abbreviations)
    if (option_row_named(kept.option) == option_count)
      return false;
  return true;
}
static_assert(abbreviations_name_rows());

// The row that the scanner's entry at index names.
constexpr size_t row_of_long_option(size_t index)
{
  return index < option_count ? index : option_row_named(kept_abbreviations[index - option_count].option);
}

// The scanner's table, in the rows' order, then the kept abbreviations,
// ended by a null row.
inline constexpr std::array<long_option, long_option_count + 1> long_options = make_long_options();
inline constexpr char short_options[] = "hvj:";

// Each takes a keyword or a number and returns the value, or nothing after
// a message.
std::optional<int32_t> parse_machine_name(diag_sink &sink, const char *text);
std::optional<int32_t> parse_osabi_name(diag_sink &sink, const char *text);

// The most workers --jobs takes.
constexpr unsigned max_jobs = 1024;

// --jobs's value: a whole number up to max_jobs, 0 for one worker per CPU;
// nothing after a message.
std::optional<unsigned> parse_jobs(diag_sink &sink, const char *text);

// Reads the value of row's option into request; failed after a message.
status apply_option_value(diag_sink &sink, const option_row &row, const char *value, edit_request &request);

}  // namespace hexquill
