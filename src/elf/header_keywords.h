// The keywords of the header's machine, type and OSABI values: taken by
// the options, listed by the usage text and the completions, and given by
// the reports beside each number.
#pragma once

#include <cstddef>
#include <cstdint>

#include "elf/elf_header.h"
#include "elf/machines.h"

namespace hexquill {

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

}  // namespace hexquill
