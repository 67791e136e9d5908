// The tool's options. One row per option drives the scanner's long-option
// table, the parsing of its value, the usage text and the tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "cmdline/option_scanner.h"
#include "elf/elf_header.h"
#include "elf/machines.h"
#include "support/diag.h"
#include "edit/edit_request.h"
#include "support/result.h"

namespace hexquill {

// How a row's value is read. The rest take no value: three set one policy
// of the request each, and two are commands of their own. The list of
// files0_from belongs to the command line, not to the request.
enum class option_kind {
  machine,
  type,
  osabi,
  abiversion,
  feature,
  property,
  ignore_unmatched,
  report,
  check,
  files0_from,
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
         kind == option_kind::files0_from;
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
    {"ignore-unmatched", 0, option_kind::ignore_unmatched, nullptr, feature_action::none, "",
     "Pass over objects that do not match", nullptr},
    {"report", 0, option_kind::report, nullptr, feature_action::none, "[=FORMAT]",
     "Print a line for each changed object", "(FORMAT: text, json or sarif)"},
    {"check", 0, option_kind::check, nullptr, feature_action::none, "", "Change nothing; report what would change",
     nullptr},
    {"files0-from", 0, option_kind::files0_from, nullptr, feature_action::none, "FILE",
     "Also edit the files named in FILE", "(names ended by zero bytes; - is standard input)"},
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

constexpr std::array<long_option, option_count + 1> make_long_options()
{
  std::array<long_option, option_count + 1> options{};
  for (size_t i = 0; i < option_count; ++i)
    options[i] = {option_table[i].name,
                  takes_value(option_table[i].kind) ? 1 : takes_optional_value(option_table[i].kind) ? 2 : 0,
                  nullptr, option_code(i)};
  options[option_count] = {nullptr, 0, nullptr, 0};
  return options;
}

// The scanner's table, in the rows' order, ended by a null row.
inline constexpr std::array<long_option, option_count + 1> long_options = make_long_options();
inline constexpr char short_options[] = "hv";

// Keyword tables, searched in order without regard to case; the first
// keyword of a value is its name in the other direction.
struct keyword_entry {
  const char *keyword;
  int value;
};

// The x86 machines first, then the common machines of the ELF machine
// table by number. A machine not listed here is still taken as a number.
inline constexpr keyword_entry machine_table[] = {
    {"i386", EM_386},      {"iamcu", EM_IAMCU},  {"l1om", EM_L1OM},  {"k1om", EM_K1OM}, {"x86_64", EM_X86_64},
    {"x86-64", EM_X86_64}, {"none", 0},          {"sparc", 2},       {"m68k", 4},       {"m88k", 5},
    {"mips", 8},           {"parisc", 15},       {"sparc32plus", 18}, {"ppc", 20},      {"ppc64", 21},
    {"s390", 22},          {"spu", 23},          {"arm", 40},        {"sh", 42},        {"sparcv9", 43},
    {"tricore", 44},       {"arc", 45},          {"ia64", 50},       {"vax", 75},       {"cris", 76},
    {"avr", 83},           {"v850", 87},         {"m32r", 88},       {"mn10300", 89},   {"openrisc", 92},
    {"arc_compact", 93},   {"xtensa", 94},       {"msp430", 105},    {"blackfin", 106}, {"altera_nios2", 113},
    {"ti_c6000", 140},     {"hexagon", 164},     {"aarch64", 183},   {"tilepro", 188},  {"microblaze", 189},
    {"cuda", 190},         {"tilegx", 191},      {"arc_compact2", 195}, {"z80", 220},   {"amdgpu", 224},
    {"riscv", 243},        {"bpf", 247},         {"ve", 251},        {"csky", 252},     {"loongarch", 258},
    // Names people type, from the toolchains' and distributions' names for
    // these machines; each stands for one machine whatever the class.
    {"amd64", EM_X86_64},  {"i586", EM_386},     {"i686", EM_386},   {"hppa", 15},      {"powerpc", 20},
    {"powerpc64", 21},     {"ppc64le", 21},      {"ppc64el", 21},    {"powerpc64le", 21}, {"s390x", 22},
    {"armel", 40},         {"armhf", 40},        {"sh4", 42},        {"sparc64", 43},   {"mipsel", 8},
    {"mips64", 8},         {"mips64el", 8},      {"arm64", 183},     {"riscv32", 243},  {"riscv64", 243},
    {"loongarch64", 258},
};

inline constexpr keyword_entry type_table[] = {{"rel", ET_REL}, {"exec", ET_EXEC}, {"dyn", ET_DYN}, {"none", ET_NONE}};

inline constexpr keyword_entry osabi_table[] = {
    {"none", 0},     {"HPUX", 1},    {"NetBSD", 2},  {"OVU", 3},      {"Linux", 3},   {"Solaris", 6},
    {"AIX", 7},      {"Irix", 8},    {"FreeBSD", 9}, {"TRU64", 10},   {"Modesto", 11}, {"OpenBSD", 12},
    {"OpenVMS", 13}, {"NSK", 14},    {"AROS", 15},   {"FenixOS", 16},
    // Further names of the gABI and of processor ABIs, taken as input only:
    // the processor ABIs share numbers, so the report keeps showing those.
    {"SYSV", 0},     {"CloudABI", 17}, {"OpenVOS", 18}, {"ARM_AEABI", 64}, {"AMDGPU_HSA", 64},
    {"C6000_ELFABI", 64}, {"AMDGPU_PAL", 65}, {"C6000_LINUX", 65}, {"AMDGPU_MESA3D", 66}, {"ARM", 97},
    {"standalone", 255},
};
// The keywords before the further names: those the usage text lists and
// the report shows.
inline constexpr size_t osabi_shown_count = 16;

// The first keyword for a value, or null when it has none.
const char *machine_keyword(uint16_t value);
const char *type_keyword(uint16_t value);
const char *osabi_keyword(uint8_t value);
// How the report names an OSABI value: its first keyword, but Linux for 3,
// the name readers print; null when it has none.
const char *osabi_report_name(uint8_t value);

// Each takes a keyword or a number and returns the value, or nothing after
// a message.
std::optional<int32_t> parse_machine_name(diag_sink &sink, const char *text);
std::optional<int32_t> parse_osabi_name(diag_sink &sink, const char *text);

// Reads the value of row's option into request; failed after a message.
status apply_option_value(diag_sink &sink, const option_row &row, const char *value, edit_request &request);

}  // namespace hexquill
