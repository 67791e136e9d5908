// Machines, types and OSABI values by keyword and by number, on objects the
// system compiler builds for several architectures, checked with the
// system's ELF reader; and the keyword tables as the man page and the
// shell completions show them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "driver/options.h"
#include "edit/edit_request.h"
#include "elf_image.h"
#include "harness.h"

using namespace hqtest;

namespace {

// The value of one "Name: value" line of `llvm-readelf -h`, blanks trimmed.
std::string header_line(const std::string &path, const std::string &name)
{
  std::istringstream lines(readelf("-h", path));
  for (std::string line; std::getline(lines, line);) {
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    size_t start = line.find_first_not_of(' ');
    if (line.compare(start, colon - start, name) != 0)
      continue;
    size_t value = line.find_first_not_of(' ', colon + 1);
    return value == std::string::npos ? "" : line.substr(value);
  }
  return "<no " + name + " line>";
}

struct target_case {
  const char *triple;
  bool big_endian;
  const char *machine;     // the keyword for the object's own machine
  unsigned number;         // its e_machine
  const char *reader_name; // how the reader names it
  const char *other;       // a machine to retarget to, by keyword
  unsigned other_number;
  const char *other_reader_name;
  unsigned osabi;          // a value without a keyword
  const char *osabi_reader_name;  // bare hexadecimal where the reader has no name
};

const target_case targets[] = {
    {"aarch64-linux-gnu", false, "aarch64", 183, "AArch64", "riscv", 243, "RISC-V", 255, "Standalone App"},
    {"arm-linux-gnueabi", false, "arm", 40, "ARM", "aarch64", 183, "AArch64", 97, "61"},
    {"powerpc64-linux-gnu", true, "ppc64", 21, "PowerPC64", "ppc", 20, "PowerPC", 255, "Standalone App"},
    {"riscv64-linux-gnu", false, "riscv", 243, "RISC-V", "mips", 8, "MIPS R3000", 255, "Standalone App"},
    {"s390x-linux-gnu", true, "s390", 22, "IBM S/390", "sparcv9", 43, "Sparc v9", 255, "Standalone App"},
};

// Each object is selected by its machine's keyword and by its number,
// given a new machine either way, and given an OSABI that has no keyword.
TEST(real_objects, are_selected_and_retargeted_by_keyword_and_by_number)
{
  for (const target_case &t : targets) {
    SCOPED_TRACE(t.triple);
    scratch_dir dir;
    std::string original = copy_sample(dir, t.triple, "original.o");
    bytes before = read_file(original);
    ASSERT_EQ(header_line(original, "Machine"), t.reader_name);
    std::string number = std::to_string(t.number);
    std::string other_number = std::to_string(t.other_number);
    char hex[16];
    snprintf(hex, sizeof hex, "0x%X", t.number);

    bytes with_osabi = before;
    with_osabi[7] = static_cast<unsigned char>(t.osabi);
    bytes retargeted = before;
    hqtest::put_word(retargeted, 18, t.other_number, 2, t.big_endian);
    bytes both = retargeted;
    both[7] = static_cast<unsigned char>(t.osabi);

    struct run_case {
      std::vector<std::string> args;
      const bytes *expected;
    };
    std::string osabi = std::to_string(t.osabi);
    const run_case runs[] = {
        {{"--input-mach", t.machine, "--output-osabi", osabi}, &with_osabi},
        {{"--input-mach", number, "--output-osabi", osabi}, &with_osabi},
        {{"--input-mach", hex, "--output-osabi", osabi}, &with_osabi},
        {{"--output-mach", t.other}, &retargeted},
        {{"--output-mach", other_number}, &retargeted},
        {{"--input-mach", number, "--output-mach", t.other, "--output-osabi", osabi}, &both},
        {{"--input-mach", t.machine, "--output-mach", other_number, "--input-osabi", "0",
          "--output-osabi", osabi},
         &both},
    };
    for (const run_case &run : runs) {
      std::string trace;
      for (const std::string &a : run.args)
        trace += a + " ";
      SCOPED_TRACE(trace);
      std::string path = dir / "x.o";
      copy_file(original, path);
      run_result r = run_tool_on(run.args, path);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      bytes after = read_file(path);
      EXPECT_EQ(differing_offsets(before, after), differing_offsets(before, *run.expected));
      EXPECT_EQ(after, *run.expected);
      bool retarget = run.expected != &with_osabi;
      EXPECT_EQ(header_line(path, "Machine"), retarget ? t.other_reader_name : t.reader_name);
      bool osabi_set = run.expected != &retargeted;
      EXPECT_EQ(header_line(path, "OS/ABI"), osabi_set ? t.osabi_reader_name : "UNIX - System V");
    }

    // A machine that is not the object's, by keyword or number, leaves it
    // alone with the message that shows the numbers.
    std::string path = dir / "x.o";
    for (const std::string &wrong : {std::string(t.other), other_number}) {
      copy_file(original, path);
      run_result r = run_tool_on({"--input-mach", wrong, "--output-osabi", "FreeBSD"}, path);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, tool_error(path + ": Unmatched e_machine: " + number + " is not " + other_number + "\n"));
      EXPECT_EQ(read_file(path), before);
    }
    // Likewise an OSABI given by number as a condition.
    copy_file(original, path);
    run_result r = run_tool_on({"--input-osabi", osabi, "--output-type", "exec"}, path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, tool_error(path + ": Unmatched EI_OSABI: 0 is not " + osabi + "\n"));
    EXPECT_EQ(read_file(path), before);
  }
}

// How the system's reader names each machine of the keyword table; it
// prints the bare hexadecimal value for a machine it does not know.
const std::map<std::string, std::string> reader_names = {
    {"i386", "Intel 80386"},
    {"iamcu", "EM_IAMCU"},
    {"l1om", "EM_L10M"},
    {"k1om", "EM_K10M"},
    {"x86_64", "Advanced Micro Devices X86-64"},
    {"x86-64", "Advanced Micro Devices X86-64"},
    {"none", "None"},
    {"sparc", "Sparc"},
    {"m68k", "MC68000"},
    {"m88k", "MC88000"},
    {"mips", "MIPS R3000"},
    {"parisc", "HPPA"},
    {"sparc32plus", "Sparc v8+"},
    {"ppc", "PowerPC"},
    {"ppc64", "PowerPC64"},
    {"s390", "IBM S/390"},
    {"spu", "SPU"},
    {"arm", "ARM"},
    {"sh", "Hitachi SH"},
    {"sparcv9", "Sparc v9"},
    {"tricore", "Siemens Tricore"},
    {"arc", "ARC"},
    {"ia64", "Intel IA-64"},
    {"vax", "Digital VAX"},
    {"cris", "Axis Communications 32-bit embedded processor"},
    {"avr", "Atmel AVR 8-bit microcontroller"},
    {"v850", "NEC v850"},
    {"m32r", "Renesas M32R (formerly Mitsubishi M32r)"},
    {"mn10300", "Matsushita MN10300"},
    {"openrisc", "OpenRISC 32-bit embedded processor"},
    {"arc_compact", "EM_ARC_COMPACT"},
    {"xtensa", "Tensilica Xtensa Processor"},
    {"msp430", "Texas Instruments msp430 microcontroller"},
    {"blackfin", "Analog Devices Blackfin"},
    {"altera_nios2", "Altera Nios"},
    {"ti_c6000", "Texas Instruments TMS320C6000 DSP family"},
    {"hexagon", "Qualcomm Hexagon"},
    {"aarch64", "AArch64"},
    {"tilepro", "Tilera TILEPro multicore architecture family"},
    {"microblaze", "Xilinx MicroBlaze 32-bit RISC soft processor core"},
    {"cuda", "NVIDIA CUDA architecture"},
    {"tilegx", "Tilera TILE-Gx multicore architecture family"},
    {"arc_compact2", "EM_ARC_COMPACT2"},
    {"z80", "Zilog Z80"},
    {"amdgpu", "EM_AMDGPU"},
    {"riscv", "RISC-V"},
    {"bpf", "EM_BPF"},
    {"ve", "NEC SX-Aurora Vector Engine"},
    {"csky", "C-SKY"},
    {"loongarch", "LoongArch"},
    {"amd64", "Advanced Micro Devices X86-64"},
    {"i586", "Intel 80386"},
    {"i686", "Intel 80386"},
    {"hppa", "HPPA"},
    {"powerpc", "PowerPC"},
    {"powerpc64", "PowerPC64"},
    {"ppc64le", "PowerPC64"},
    {"ppc64el", "PowerPC64"},
    {"powerpc64le", "PowerPC64"},
    {"s390x", "IBM S/390"},
    {"armel", "ARM"},
    {"armhf", "ARM"},
    {"sh4", "Hitachi SH"},
    {"sparc64", "Sparc v9"},
    {"mipsel", "MIPS R3000"},
    {"mips64", "MIPS R3000"},
    {"mips64el", "MIPS R3000"},
    {"arm64", "AArch64"},
    {"riscv32", "RISC-V"},
    {"riscv64", "RISC-V"},
    {"loongarch64", "LoongArch"},
};

// Numbers written from memory go wrong easily: each keyword's value is
// written into an object and the reader must name the machine the keyword
// names, wherever it knows the value at all.
TEST(machine_keywords, name_the_machine_the_reader_sees)
{
  scratch_dir dir;
  std::string path = dir / "x.o";
  std::string by_number = dir / "n.o";
  size_t known = 0;
  for (const hexquill::keyword_entry &entry : hexquill::machine_table) {
    SCOPED_TRACE(entry.keyword);
    // An object of the class the machine requires.
    bool only_32 = hexquill::class_for_machine(entry.value) == 1;
    bytes before = read_file(sample_object(only_32 ? "i386-linux-gnu" : "x86_64-linux-gnu"));
    auto name = reader_names.find(entry.keyword);
    ASSERT_NE(name, reader_names.end()) << "no reader name for this keyword";
    write_file(path, before);
    write_file(by_number, before);
    run_result r = run_tool_on({"--output-mach", entry.keyword}, path);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tool_on({"--output-mach", std::to_string(entry.value)}, by_number);
    ASSERT_EQ(r.status, 0) << r.err;
    bytes expected = before;
    hqtest::put_word(expected, 18, static_cast<unsigned>(entry.value), 2);
    EXPECT_EQ(read_file(path), expected);
    EXPECT_EQ(read_file(by_number), expected);

    char unknown[16];
    snprintf(unknown, sizeof unknown, "%x", entry.value);
    std::string seen = header_line(path, "Machine");
    if (seen == unknown)
      continue;  // a machine newer than the installed reader
    ++known;
    EXPECT_EQ(seen, name->second);
  }
  // The reader knows the bulk of the table; if it knew none, this test
  // would check nothing.
  EXPECT_GE(known, 40u);
}

// The first keyword of a value names it; numbers without a keyword have none.
TEST(machine_keywords, lookup_by_value_gives_the_first_keyword)
{
  EXPECT_STREQ(hexquill::machine_keyword(62), "x86_64");
  EXPECT_STREQ(hexquill::machine_keyword(0), "none");
  EXPECT_STREQ(hexquill::machine_keyword(183), "aarch64");
  EXPECT_STREQ(hexquill::machine_keyword(258), "loongarch");
  EXPECT_EQ(hexquill::machine_keyword(1), nullptr);
  EXPECT_EQ(hexquill::machine_keyword(0xffff), nullptr);
  EXPECT_STREQ(hexquill::type_keyword(3), "dyn");
  EXPECT_EQ(hexquill::type_keyword(4), nullptr);
  EXPECT_STREQ(hexquill::osabi_keyword(3), "OVU");
  EXPECT_STREQ(hexquill::osabi_report_name(3), "Linux");
  EXPECT_STREQ(hexquill::osabi_report_name(9), "FreeBSD");
  EXPECT_STREQ(hexquill::osabi_report_name(0), "none");
  // Names taken as input only: the processor ABIs share their numbers.
  for (int value : {17, 18, 64, 65, 66, 97, 255}) {
    EXPECT_EQ(hexquill::osabi_keyword(static_cast<uint8_t>(value)), nullptr) << value;
    EXPECT_EQ(hexquill::osabi_report_name(static_cast<uint8_t>(value)), nullptr) << value;
  }
  EXPECT_STREQ(hexquill::osabi_keyword(16), "FenixOS");
  EXPECT_EQ(hexquill::osabi_keyword(4), nullptr);
  EXPECT_EQ(hexquill::osabi_keyword(97), nullptr);
  // Every keyword's value leads back to a keyword of the same value.
  for (const hexquill::keyword_entry &entry : hexquill::machine_table) {
    const char *first = hexquill::machine_keyword(static_cast<uint16_t>(entry.value));
    ASSERT_NE(first, nullptr);
    hexquill::keyword_entry const *found = nullptr;
    for (const hexquill::keyword_entry &other : hexquill::machine_table)
      if (std::string(other.keyword) == first)
        found = &other;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->value, entry.value) << entry.keyword;
  }
}

// Names people type stand for the value of a keyword the tool had before,
// which stays the name the report gives.
TEST(keyword_aliases, give_the_value_of_the_first_keyword)
{
  struct alias_case {
    const char *alias;
    const char *first;  // the report's name for the value; null: a number
    int value;
  };
  const alias_case machines[] = {
      {"amd64", "x86_64", 62},   {"AMD64", "x86_64", 62},  {"x86-64", "x86_64", 62}, {"i586", "i386", 3},
      {"i686", "i386", 3},       {"hppa", "parisc", 15},   {"powerpc", "ppc", 20},   {"powerpc64", "ppc64", 21},
      {"ppc64le", "ppc64", 21},  {"ppc64el", "ppc64", 21}, {"powerpc64le", "ppc64", 21}, {"s390x", "s390", 22},
      {"armel", "arm", 40},      {"armhf", "arm", 40},     {"sh4", "sh", 42},        {"sparc64", "sparcv9", 43},
      {"mipsel", "mips", 8},     {"mips64", "mips", 8},    {"mips64el", "mips", 8},  {"arm64", "aarch64", 183},
      {"riscv32", "riscv", 243}, {"riscv64", "riscv", 243}, {"RISCV64", "riscv", 243},
      {"loongarch64", "loongarch", 258},
  };
  const alias_case osabis[] = {
      {"SYSV", "none", 0},        {"OVU", "OVU", 3},           {"Linux", "OVU", 3},
      {"CloudABI", nullptr, 17},  {"OpenVOS", nullptr, 18},    {"ARM_AEABI", nullptr, 64},
      {"AMDGPU_HSA", nullptr, 64}, {"C6000_ELFABI", nullptr, 64}, {"AMDGPU_PAL", nullptr, 65},
      {"C6000_LINUX", nullptr, 65}, {"AMDGPU_MESA3D", nullptr, 66}, {"ARM", nullptr, 97},
      {"arm", nullptr, 97},       {"standalone", nullptr, 255}, {"STANDALONE", nullptr, 255},
  };
  collecting_sink sink;
  for (const alias_case &c : machines) {
    SCOPED_TRACE(c.alias);
    EXPECT_EQ(hexquill::parse_machine_name(sink, c.alias), c.value);
    EXPECT_STREQ(hexquill::machine_keyword(static_cast<uint16_t>(c.value)), c.first);
  }
  for (const alias_case &c : osabis) {
    SCOPED_TRACE(c.alias);
    EXPECT_EQ(hexquill::parse_osabi_name(sink, c.alias), c.value);
    EXPECT_STREQ(hexquill::osabi_keyword(static_cast<uint8_t>(c.value)), c.first);
  }
  EXPECT_EQ(sink.text(), "");
  // Names that stay unknown: one that would be ambiguous, and the gABI's
  // own spelling of 3, which the tool does not take.
  EXPECT_EQ(hexquill::parse_machine_name(sink, "i486"), std::nullopt);
  EXPECT_EQ(hexquill::parse_osabi_name(sink, "GNU"), std::nullopt);
  EXPECT_EQ(sink.text(), "hexquill: Error: Unknown machine type: i486\nhexquill: Error: Unknown OSABI: GNU\n");
}

// On a real object: the alias edits the same bytes as the number, and the
// report names values as before, but OSABI 3 as Linux.
TEST(keyword_aliases, edit_real_objects_and_the_report_names_linux)
{
  scratch_dir dir;
  std::string path = dir / "x.o";
  const bytes before = read_file(sample_object("x86_64-linux-gnu"));
  struct run_case {
    std::vector<std::string> args;
    size_t offset;
    unsigned char value;
    std::string line;
  };
  const run_case runs[] = {
      {{"--input-mach", "amd64", "--output-mach", "arm64"}, 18, 183, "e_machine x86_64 -> aarch64"},
      {{"--output-mach", "riscv64"}, 18, 243, "e_machine x86_64 -> riscv"},
      {{"--output-mach", "ppc64le"}, 18, 21, "e_machine x86_64 -> ppc64"},
      {{"--output-osabi", "Linux"}, 7, 3, "EI_OSABI none -> Linux"},
      {{"--output-osabi", "OVU"}, 7, 3, "EI_OSABI none -> Linux"},
      {{"--output-osabi", "3"}, 7, 3, "EI_OSABI none -> Linux"},
      {{"--output-osabi", "standalone"}, 7, 255, "EI_OSABI none -> 255"},
      {{"--output-osabi", "CloudABI"}, 7, 17, "EI_OSABI none -> 17"},
      {{"--output-osabi", "ARM_AEABI"}, 7, 64, "EI_OSABI none -> 64"},
  };
  for (const run_case &run : runs) {
    SCOPED_TRACE(run.line);
    write_file(path, before);
    std::vector<std::string> args = run.args;
    args.insert(args.begin(), "--report");
    run_result r = run_tool_on(args, path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, path + ": " + run.line + "\nhexquill: 1 changed, 0 already as wanted, 0 passed over, 0 failed\n");
    bytes expected = before;
    expected[run.offset] = run.value;
    EXPECT_EQ(read_file(path), expected);
  }
  // From Linux back to none: the old value is shown as Linux too.
  run_result r = run_tool_on({"--report", "--input-osabi", "SYSV", "--output-osabi", "none"}, path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error(path + ": Unmatched EI_OSABI: 64 is not 0\n"));
  bytes linux_object = before;
  linux_object[7] = 3;
  write_file(path, linux_object);
  r = run_tool_on({"--report", "--input-osabi", "linux", "--output-osabi", "SYSV"}, path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, path + ": EI_OSABI Linux -> none\nhexquill: 1 changed, 0 already as wanted, 0 passed over, 0 failed\n");
  EXPECT_EQ(read_file(path), before);
}

std::string read_text(const std::string &path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The keyword/number pairs of the man page's tables in one section: cells of
// tab-separated rows, a keyword cell followed by a cell that starts with its
// number.
std::vector<std::pair<std::string, int>> man_page_pairs(const std::string &section)
{
  std::string page = read_text(std::string(HEXQUILL_SOURCE_DIR) + "/docs/hexquill.1");
  size_t start = page.find("\n.SS " + section + "\n");
  EXPECT_NE(start, std::string::npos) << section;
  if (start == std::string::npos)
    return {};
  size_t end = page.find("\n.SS ", start + 1);
  std::istringstream lines(page.substr(start, end - start));
  std::vector<std::pair<std::string, int>> pairs;
  for (std::string line; std::getline(lines, line);) {
    if (line.find('\t') == std::string::npos)
      continue;
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, '\t');)
      cells.push_back(cell);
    for (size_t i = 0; i + 1 < cells.size(); ++i) {
      const std::string &key = cells[i];
      if (key.empty() || isdigit(static_cast<unsigned char>(key[0])) ||
          !isdigit(static_cast<unsigned char>(cells[i + 1][0])))
        continue;
      std::string keyword;
      for (size_t k = 0; k < key.size(); ++k)
        if (key.compare(k, 2, "\\-") == 0) {
          keyword += '-';
          ++k;
        } else {
          keyword += key[k];
        }
      pairs.emplace_back(keyword, std::stoi(cells[i + 1]));
      ++i;
    }
  }
  return pairs;
}

template <size_t N>
std::set<std::pair<std::string, int>> table_pairs(const hexquill::keyword_entry (&table)[N])
{
  std::set<std::pair<std::string, int>> pairs;
  for (const hexquill::keyword_entry &entry : table)
    pairs.emplace(entry.keyword, entry.value);
  return pairs;
}

template <size_t N>
std::vector<std::string> table_keywords(const hexquill::keyword_entry (&table)[N])
{
  std::vector<std::string> keywords;
  for (const hexquill::keyword_entry &entry : table)
    keywords.push_back(entry.keyword);
  return keywords;
}

TEST(keyword_docs, man_page_tables_list_exactly_the_tools_keywords_and_values)
{
  auto machines = man_page_pairs("Machines");
  EXPECT_EQ(std::set(machines.begin(), machines.end()), table_pairs(hexquill::machine_table));
  EXPECT_EQ(machines.size(), std::size(hexquill::machine_table)) << "a keyword is listed twice";
  auto types = man_page_pairs("Types");
  EXPECT_EQ(std::set(types.begin(), types.end()), table_pairs(hexquill::type_table));
  auto osabis = man_page_pairs("OSABI names");
  EXPECT_EQ(std::set(osabis.begin(), osabis.end()), table_pairs(hexquill::osabi_table));
}

// Each shell's list of values for an option, in its order.
std::vector<std::string> completion_values(const std::string &which, const std::string &option)
{
  std::string docs = std::string(HEXQUILL_SOURCE_DIR) + "/docs/";
  std::string command;
  if (which == "bash")
    command = "bash --norc --noprofile -c 'source \"$0\"; printf \"%s\\n\" $(_hexquill_values " + option +
              ")' '" + docs + "hexquill.bash-completion'";
  else if (which == "zsh")
    command = "zsh -f -c 'compadd() { :; }; source \"$0\"; _hexquill_values " +
              option + "; print -rl -- $reply' '" + docs + "hexquill.zsh-completion'";
  else
    command = "fish --no-config -c 'source $argv[1]; __hexquill_values " + option + "' '" + docs +
              "hexquill.fish'";
  std::string output;
  EXPECT_TRUE(hqtest::shell(command, &output)) << command;
  std::vector<std::string> values;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty())
      values.push_back(line);
  return values;
}

TEST(keyword_docs, every_shell_completes_exactly_the_tools_keywords)
{
  for (const char *shell : {"bash", "zsh", "fish"}) {
    SCOPED_TRACE(shell);
    for (const char *option : {"--input-mach", "--output-mach"})
      EXPECT_EQ(completion_values(shell, option), table_keywords(hexquill::machine_table)) << option;
    for (const char *option : {"--input-type", "--output-type"})
      EXPECT_EQ(completion_values(shell, option), table_keywords(hexquill::type_table)) << option;
    for (const char *option : {"--input-osabi", "--output-osabi"})
      EXPECT_EQ(completion_values(shell, option), table_keywords(hexquill::osabi_table)) << option;
  }
}

}  // namespace
