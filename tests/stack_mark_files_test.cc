// --mark execstack and --unmark execstack on real files, judged by the
// programs that act on the mark: the C library's loader refusing a shared
// object under a no-executable-memory policy, the system linker's warning,
// and the listings of an independent reader. Objects and shared objects of
// several machines, plain and as archive members.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "elf_image.h"
#include "harness.h"

namespace {

using hqtest::bytes;
using hqtest::run_result;

std::string in(const hqtest::scratch_dir &dir, const std::string &command)
{
  return "cd '" + dir.path() + "' && " + command;
}

void build(const hqtest::scratch_dir &dir, const std::string &command)
{
  ASSERT_TRUE(hqtest::shell(in(dir, command))) << command;
}

// The GNU_STACK line's flags as an independent reader lists them.
std::string stack_flags(const std::string &path)
{
  std::string out;
  hqtest::shell(hqtest::llvm_tool("llvm-readelf") + " -lW '" + path + "'", &out);
  size_t at = out.find("GNU_STACK");
  if (at == std::string::npos)
    return "none";
  std::string line = out.substr(at, out.find('\n', at) - at);
  for (const char *flags : {" RWE ", " RW ", " R E ", " R "})
    if (line.find(flags) != std::string::npos)
      return std::string(flags).substr(1, std::string(flags).size() - 2);
  return line;
}

// The flags column of the .note.GNU-stack section, as listed.
std::string stack_section_flags(const std::string &path)
{
  std::string out;
  hqtest::shell(hqtest::llvm_tool("llvm-readelf") + " -SW '" + path + "' | grep ' .note.GNU-stack '", &out);
  if (out.empty())
    return "none";
  // The flags are the one all-capitals word that may hold an X.
  std::istringstream words(out);
  for (std::string word; words >> word;)
    if (word.find_first_not_of("WAXMSILOGTCEPR") == std::string::npos && word.find('X') != std::string::npos)
      return "X";
  return "-";
}

// The summary line that --report and --check end with.
std::string summary(const std::string &changed, int unchanged)
{
  return "hexquill: " + changed + ", " + std::to_string(unchanged) + " already as wanted, 0 passed over, 0 failed\n";
}

const char library_source[] = "int answer(void) { return 42; }\n";

// Turns on the kernel's refusal to make memory executable later, then asks
// the loader for the library: 0 and the answer, or the loader's message;
// 77 when the kernel refuses the policy itself.
const char loader_source[] =
    "#include <dlfcn.h>\n#include <stdio.h>\n#include <sys/prctl.h>\n"
    "int main(int argc, char **argv) {\n"
    "  (void)argc;\n"
    "  if (prctl(65 /* set no-executable-memory policy */, 1 /* refuse exec gain */, 0L, 0L, 0L) != 0) {\n"
    "    perror(\"prctl\");\n    return 77;\n  }\n"
    "  void *h = dlopen(argv[1], RTLD_NOW);\n"
    "  if (!h) { printf(\"%s\\n\", dlerror()); return 1; }\n"
    "  int (*f)(void) = (int (*)(void))dlsym(h, \"answer\");\n"
    "  printf(\"%d\\n\", f());\n  return 0;\n}\n";

TEST(StackMarkLoader, ClearedMarkLetsTheLoaderMapTheLibrary)
{
  hqtest::scratch_dir dir;
  hqtest::write_text(dir / "lib.c", library_source);
  hqtest::write_text(dir / "load.c", loader_source);
  build(dir, "gcc -shared -fPIC -Wl,-z,execstack lib.c -o libx.so && gcc load.c -o load -ldl");
  ASSERT_EQ(stack_flags(dir / "libx.so"), "RWE");

  run_result refused = hqtest::run_program({dir / "load", dir / "libx.so"});
  if (refused.status == 77)
    GTEST_SKIP() << "the kernel refuses the no-executable-memory policy: " << refused.err;
  if (refused.status == 0)
    GTEST_SKIP() << "the C library here makes the stack executable even under the policy";
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("cannot enable executable stack"), std::string::npos) << refused.out;

  bytes before = hqtest::read_file(dir / "libx.so");
  run_result check = hqtest::run_tool({"--check", "--unmark", "execstack", dir / "libx.so"});
  EXPECT_EQ(check.status, 2);
  EXPECT_EQ(check.out, dir / "libx.so" + ": execstack yes -> no\n" + summary("1 would change", 0));
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(hqtest::read_file(dir / "libx.so"), before);

  run_result edit = hqtest::run_tool({"--report", "--unmark", "EXECSTACK", dir / "libx.so"});
  EXPECT_EQ(edit.status, 0);
  EXPECT_EQ(edit.out, dir / "libx.so" + ": execstack yes -> no\n" + summary("1 changed", 0));
  EXPECT_EQ(edit.err, "");
  bytes after = hqtest::read_file(dir / "libx.so");
  EXPECT_EQ(hqtest::differing_offsets(before, after).size(), 1u);
  EXPECT_EQ(stack_flags(dir / "libx.so"), "RW");

  run_result loaded = hqtest::run_program({dir / "load", dir / "libx.so"});
  EXPECT_EQ(loaded.status, 0) << loaded.out;
  EXPECT_EQ(loaded.out, "42\n");

  // Again: already as wanted, nothing written.
  run_result again = hqtest::run_tool({"--check", "--unmark", "execstack", dir / "libx.so"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, summary("0 would change", 1));
  EXPECT_EQ(hqtest::read_file(dir / "libx.so"), after);
}

// An object whose .note.GNU-stack section asks for an executable stack.
const char marked_source[] =
    "\t.text\n\t.globl helper\n\t.type helper,@function\nhelper:\n\tmovl $7, %eax\n\tret\n"
    "\t.section .note.GNU-stack,\"x\",@progbits\n";
const char main_source[] = "int helper(void);\nint main(void) { return helper() == 7 ? 0 : 1; }\n";

struct archive_row {
  const char *what;
  // Builds from start.o the file to link and to edit; run in the directory.
  std::string make;
  std::string edited;  // what the tool is given
  std::string linked;  // what the linker is given
  std::string report;  // the report line's name
};

TEST(StackMarkLinker, ClearedMarkSilencesTheLinker)
{
  const archive_row rows[] = {
      {"plain object", "true", "start.o", "start.o", "start.o"},
      {"regular archive, ar", "ar rc lib.a start.o", "lib.a", "lib.a", "lib.a(start.o)"},
      {"regular archive, llvm-ar", "llvm-ar rc lib.a start.o", "lib.a", "lib.a", "lib.a(start.o)"},
      {"thin archive, ar", "ar rcT lib.a start.o", "lib.a", "lib.a", "lib.a[start.o]"},
      {"thin archive, llvm-ar", "llvm-ar rcT lib.a start.o", "lib.a", "lib.a", "lib.a[start.o]"},
      {"thin into a regular archive of ar", "ar rc r.a start.o && ar rcT lib.a r.a", "lib.a",
       "lib.a", "lib.a[r.a(start.o)]"},
      {"thin into a regular archive of llvm-ar", "llvm-ar rc r.a start.o && ar rcT lib.a r.a", "lib.a",
       "lib.a", "lib.a[r.a(start.o)]"},
  };
  for (const archive_row &row : rows) {
    SCOPED_TRACE(row.what);
    hqtest::scratch_dir dir;
    hqtest::write_text(dir / "start.s", marked_source);
    hqtest::write_text(dir / "main.c", main_source);
    build(dir, "gcc -c start.s -o start.o && gcc -c main.c -o main.o");
    bytes object_before = hqtest::read_file(dir / "start.o");
    build(dir, row.make);

    std::string warned;
    build(dir, "gcc main.o " + row.linked + " -o before 2> warned.txt");
    hqtest::shell("cat '" + dir / "warned.txt" + "'", &warned);
    EXPECT_NE(warned.find("requires executable stack"), std::string::npos) << warned;
    EXPECT_EQ(stack_flags(dir / "before"), "RWE");

    std::string edited = dir / row.edited;
    bytes before = hqtest::read_file(edited);
    bytes inner_before = hqtest::file_exists(dir / "r.a") ? hqtest::read_file(dir / "r.a") : bytes{};
    run_result edit = hqtest::run_tool({"--report", "--unmark", "execstack", row.edited}, {{}, false, dir.path()});
    EXPECT_EQ(edit.status, 0) << edit.err;
    EXPECT_EQ(edit.out, row.report + ": execstack yes -> no\n" + summary("1 changed", 0));
    EXPECT_EQ(edit.err, "");

    // One byte changed, in whichever file holds the object's bytes.
    size_t changed = hqtest::differing_offsets(object_before, hqtest::read_file(dir / "start.o")).size();
    if (row.edited != "start.o")
      changed += hqtest::differing_offsets(before, hqtest::read_file(edited)).size();
    if (!inner_before.empty())
      changed += hqtest::differing_offsets(inner_before, hqtest::read_file(dir / "r.a")).size();
    EXPECT_EQ(changed, 1u);

    std::string quiet;
    build(dir, "gcc main.o " + row.linked + " -o after > quiet.txt 2>&1");
    hqtest::shell("cat '" + dir / "quiet.txt" + "'", &quiet);
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(stack_flags(dir / "after"), "RW");
    EXPECT_EQ(hqtest::run_program({dir / "after"}).status, 0);
  }
}

struct machine_row {
  const char *target;
  const char *progbits;  // the section type's prefix in this assembler's syntax
  const char *linker;
};

// The compiler's own linker here cannot link s390x; the cross linker s390x-linux-gnu-ld can.
const machine_row machines[] = {
    {"i386-linux-gnu", "@", hqtest::any_target_linker},
    {"aarch64-linux-gnu", "%", hqtest::any_target_linker},
    {"powerpc64-linux-gnu", "@", hqtest::any_target_linker},
    {"s390x-linux-gnu", "@", "s390x-linux-gnu-ld"},
    {"x86_64-linux-gnu", "@", hqtest::any_target_linker},
};

TEST(StackMarkMachines, SharedObjectsAndObjectsOfEachMachine)
{
  for (const machine_row &m : machines) {
    SCOPED_TRACE(m.target);
    hqtest::scratch_dir dir;
    hqtest::write_text(dir / "lib.c", library_source);
    hqtest::write_text(dir / "mark.s", std::string("\t.data\n\t.globl v\nv:\n\t.long 1\n") +
                                           "\t.section .note.GNU-stack,\"x\"," + m.progbits + "progbits\n");
    std::string clang = std::string("clang --target=") + m.target;
    build(dir, clang + " -fPIC -c lib.c -o lib.o && " + m.linker + " -shared -z execstack lib.o -o libx.so && " + clang +
                   " -c mark.s -o mark.o");
    ASSERT_EQ(stack_flags(dir / "libx.so"), "RWE");
    ASSERT_EQ(stack_section_flags(dir / "mark.o"), "X");

    for (const char *file : {"libx.so", "mark.o"}) {
      SCOPED_TRACE(file);
      std::string path = dir / file;
      bytes before = hqtest::read_file(path);
      run_result cleared = hqtest::run_tool({"--unmark", "execstack", path});
      EXPECT_EQ(cleared.status, 0);
      EXPECT_EQ(cleared.err, "");
      bytes after = hqtest::read_file(path);
      std::vector<size_t> at = hqtest::differing_offsets(before, after);
      ASSERT_EQ(at.size(), 1u);
      // PF_X is bit 0 of p_flags; SHF_EXECINSTR bit 2 of sh_flags.
      EXPECT_EQ(before[at[0]] ^ after[at[0]], std::string(file) == "mark.o" ? 4 : 1);

      run_result set = hqtest::run_tool({"--mark", "execstack", path});
      EXPECT_EQ(set.status, 0);
      EXPECT_EQ(hqtest::read_file(path), before);
    }
    hqtest::run_tool({"--unmark", "execstack", dir / "libx.so", dir / "mark.o"});
    EXPECT_EQ(stack_flags(dir / "libx.so"), "RW");
    EXPECT_EQ(stack_section_flags(dir / "mark.o"), "-");
  }
}

// What to do instead, as the tool says it where a mark would have to be
// added.
const char clear_advice[] = "assemble with -Wa,--noexecstack or as --noexecstack, or link with -Wl,-z,noexecstack";
const char set_advice[] = "assemble with -Wa,--execstack or as --execstack, or link with -Wl,-z,execstack";

// Without a mark the stack is what the machine's linker and loader make
// it: executable on x86, not on AArch64, 64-bit PowerPC and RISC-V. An
// absent mark that already is what is asked for is as wanted; otherwise no
// mark can be added in place, and the tool says what to do instead.
TEST(StackMarkAbsent, EachMachinesDefault)
{
  struct absent_row {
    const char *target;
    bool executable;  // what an absent mark means there
  };
  const absent_row rows[] = {
      {"x86_64-linux-gnu", true},        {"i386-linux-gnu", true},
      {"aarch64-linux-gnu", false},      {"powerpc64-linux-gnu", false},
      {"riscv64-linux-gnu", false},
  };
  for (const absent_row &m : rows) {
    SCOPED_TRACE(m.target);
    hqtest::scratch_dir dir;
    // An assembler source without the section: the assembler adds none.
    hqtest::write_text(dir / "plain.s", "\t.data\n\t.globl v\nv:\n\t.long 1\n");
    std::string clang = std::string("clang --target=") + m.target;
    std::string link = clang + " -fuse-ld=lld -nostdlib -Wl,-z,nognustack plain.o";
    build(dir, clang + " -c plain.s -o plain.o && " + link + " -shared -o libx.so && " + link +
                   " -static -Wl,-e,v -o prog");
    ASSERT_EQ(stack_section_flags(dir / "plain.o"), "none");
    ASSERT_EQ(stack_flags(dir / "libx.so"), "none");
    ASSERT_EQ(stack_flags(dir / "prog"), "none");
    for (const char *file : {"plain.o", "libx.so", "prog"}) {
      SCOPED_TRACE(file);
      std::string path = dir / file;
      bytes before = hqtest::read_file(path);
      for (bool executable : {false, true}) {
        SCOPED_TRACE(executable ? "--mark" : "--unmark");
        const char *option = executable ? "--mark" : "--unmark";
        bool as_wanted = executable == m.executable;
        std::string advice = executable ? set_advice : clear_advice;

        run_result check = hqtest::run_tool({"--check", option, "execstack", path});
        EXPECT_EQ(check.status, as_wanted ? 0 : 2);
        EXPECT_EQ(check.out, as_wanted ? summary("0 would change", 1)
                                       : path + ": execstack mark absent, wanted " + (executable ? "yes" : "no") +
                                             "; " + advice + "\n" + summary("1 would change", 0));
        EXPECT_EQ(check.err, "");

        run_result edit = hqtest::run_tool({option, "execstack", path});
        EXPECT_EQ(edit.status, as_wanted ? 0 : 1);
        EXPECT_EQ(edit.out, "");
        EXPECT_EQ(edit.err, as_wanted ? ""
                                      : hqtest::tool_error(path + ": No stack mark to " +
                                                           (executable ? "set" : "clear") +
                                                           ": cannot add one in place; " + advice + "\n"));
        EXPECT_EQ(hqtest::read_file(path), before);
      }
    }
  }
}

// The system linker's warning for an object without the section, which
// the man page quotes, and its verdict: an executable stack.
TEST(StackMarkAbsent, TheSystemLinkerWarnsOnX86)
{
  hqtest::scratch_dir dir;
  hqtest::write_text(dir / "plain.s", "\t.data\n\t.globl v\nv:\n\t.long 1\n");
  hqtest::write_text(dir / "main.c", "int main(void) { return 0; }\n");
  build(dir, "gcc -c plain.s -o plain.o && gcc main.c plain.o -o prog 2> warned.txt");
  std::string warned;
  hqtest::shell("cat '" + dir / "warned.txt" + "'", &warned);
  EXPECT_NE(warned.find("plain.o: missing .note.GNU-stack section implies executable stack\n"), std::string::npos)
      << warned;
  EXPECT_EQ(stack_flags(dir / "prog"), "RWE");
}

// Damaged copies are made of 64-bit little-endian objects.
using hqtest::word_at;

// Where the GNU_STACK program header of a 64-bit little-endian object is.
size_t stack_segment_at(const bytes &b)
{
  uint64_t table = word_at(b, 0x20, 8);
  for (uint64_t i = 0; i < word_at(b, 0x38, 2); ++i)
    if (word_at(b, table + i * 56, 4) == 0x6474e551)
      return table + i * 56;
  ADD_FAILURE() << "no GNU_STACK";
  return 0;
}

// Where the .note.GNU-stack section header of a 64-bit object is, by the
// index an independent reader lists.
size_t stack_section_at(const std::string &path, const bytes &b)
{
  std::string out;
  hqtest::shell(hqtest::llvm_tool("llvm-readelf") + " -SW '" + path + "' | grep ' .note.GNU-stack '", &out);
  size_t open = out.find('[');
  EXPECT_NE(open, std::string::npos) << out;
  return word_at(b, 0x28, 8) + std::stoul(out.substr(open + 1)) * 64;
}

// Damaged copies of real objects whose flag word would land in the ELF
// header or in the other header table: refused as a damaged table, with
// nothing written, whatever the request.
TEST(StackMarkDamaged, FlagWordOverTheHeaders)
{
  hqtest::scratch_dir dir;
  hqtest::write_text(dir / "lib.c", library_source);
  hqtest::write_text(dir / "start.s", marked_source);
  build(dir, "gcc -shared -fPIC -Wl,-z,execstack lib.c -o libx.so && gcc -c start.s -o start.o");
  bytes library = hqtest::read_file(dir / "libx.so");
  bytes object = hqtest::read_file(dir / "start.o");

  struct damage {
    const char *what;
    bool relocatable;
    void (*apply)(bytes &, size_t mark);  // mark: the stack entry's offset
    const char *message;
  };
  const damage cases[] = {
      // The first entry's p_type is read from e_ident's padding, its p_flags
      // from e_type: a write would turn the shared object into an executable.
      {"program headers at 12, GNU_STACK in e_ident", false,
       [](bytes &b, size_t) {
         hqtest::put_word(b, 0x20, 12, 8);
         hqtest::put_word(b, 12, 0x6474e551, 4);
       },
       "Invalid program header table"},
      {"program headers at 12", false, [](bytes &b, size_t) { hqtest::put_word(b, 0x20, 12, 8); },
       "Invalid program header table"},
      {"section header table on the GNU_STACK entry", false,
       [](bytes &b, size_t mark) {
         hqtest::put_word(b, 0x28, mark, 8);
         hqtest::put_word(b, 0x3c, 1, 2);
       },
       "Invalid program header table"},
      {"section header table at 8", true, [](bytes &b, size_t) { hqtest::put_word(b, 0x28, 8, 8); },
       "Invalid section header table"},
      {"program header table on the .note.GNU-stack section header", true,
       [](bytes &b, size_t mark) {
         hqtest::put_word(b, 0x20, mark, 8);
         hqtest::put_word(b, 0x36, 56, 2);
         hqtest::put_word(b, 0x38, 1, 2);
       },
       "Invalid section header table"},
  };
  for (const damage &d : cases) {
    SCOPED_TRACE(d.what);
    std::string path = dir / (d.relocatable ? "bad.o" : "bad.so");
    bytes bad = d.relocatable ? object : library;
    d.apply(bad, d.relocatable ? stack_section_at(dir / "start.o", object) : stack_segment_at(library));
    hqtest::write_file(path, bad);
    for (const std::vector<std::string> &request :
         {std::vector<std::string>{"--unmark", "execstack"}, {"--mark", "execstack"},
          {"--check", "--unmark", "execstack"}}) {
      SCOPED_TRACE(request.front());
      std::vector<std::string> args = request;
      args.push_back(path);
      run_result r = hqtest::run_tool(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, request.front() == "--check"
                           ? "hexquill: 0 would change, 0 already as wanted, 0 passed over, 1 failed\n"
                           : "");
      EXPECT_EQ(r.err, hqtest::tool_error(path + ": " + d.message + "\n"));
      EXPECT_EQ(hqtest::read_file(path), bad);
    }
  }
}

}  // namespace

namespace {

// With header options, a program property and a list of names, in one run:
// one report line per object carrying every change, exact bytes.
TEST(StackMarkTogether, WithHeaderOptionsPropertiesAndAList)
{
  hqtest::scratch_dir dir;
  hqtest::write_text(dir / "start.s", std::string(marked_source) +
                                          "\t.section .note.gnu.property,\"a\",@note\n\t.p2align 3\n"
                                          "\t.long 4, 16, 5\n\t.asciz \"GNU\"\n\t.long 0xc0000002, 4, 3, 0\n");
  hqtest::write_text(dir / "lib.c", library_source);
  build(dir, "gcc -c start.s -o start.o && gcc -shared -fPIC -Wl,-z,execstack lib.c -o libx.so && "
             "printf 'start.o\\0libx.so\\0not-elf\\0' > list && echo text > not-elf");
  bytes object_before = hqtest::read_file(dir / "start.o");
  bytes library_before = hqtest::read_file(dir / "libx.so");

  hqtest::run_options here{{}, false, dir.path()};
  run_result checked = hqtest::run_tool({"--check", "--ignore-unmatched", "--output-osabi", "FreeBSD", "--unmark",
                                         "SHSTK", "--unmark", "execstack", "--files0-from=list"},
                                        here);
  EXPECT_EQ(checked.status, 2);
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.out, "start.o: EI_OSABI none -> FreeBSD, x86 feature IBT|SHSTK -> IBT, execstack yes -> no\n"
                         "libx.so: EI_OSABI none -> FreeBSD, execstack yes -> no\n"
                         "hexquill: 2 would change, 0 already as wanted, 1 passed over, 0 failed\n");
  EXPECT_EQ(hqtest::read_file(dir / "start.o"), object_before);

  run_result edited = hqtest::run_tool({"--ignore-unmatched", "--output-osabi", "FreeBSD", "--unmark", "SHSTK",
                                        "--unmark", "execstack", "--files0-from=list"},
                                       here);
  EXPECT_EQ(edited.status, 0);
  EXPECT_EQ(edited.err, "");
  // The OSABI byte, a byte of the property's data and the flag's byte.
  EXPECT_EQ(hqtest::differing_offsets(object_before, hqtest::read_file(dir / "start.o")).size(), 3u);
  EXPECT_EQ(hqtest::differing_offsets(library_before, hqtest::read_file(dir / "libx.so")).size(), 2u);

  // The later of --mark and --unmark wins; marked again, the flags come back.
  run_result marked = hqtest::run_tool({"--unmark", "execstack", "--mark", "ExecStack", "start.o", "libx.so"}, here);
  EXPECT_EQ(marked.status, 0);
  EXPECT_EQ(stack_flags(dir / "libx.so"), "RWE");
  EXPECT_EQ(stack_section_flags(dir / "start.o"), "X");
  EXPECT_EQ(hqtest::differing_offsets(library_before, hqtest::read_file(dir / "libx.so")).size(), 1u);
}

// A damaged member fails alone with its name; the others are edited.
TEST(StackMarkTogether, DamagedMemberFailsAlone)
{
  hqtest::scratch_dir dir;
  hqtest::write_text(dir / "start.s", marked_source);
  build(dir, "gcc -c start.s -o start.o && cp start.o bad.o");
  bytes bad = hqtest::read_file(dir / "bad.o");
  // e_shstrndx (at 62 in a 64-bit header) past the section count.
  bad[62] = 0xf0;
  bad[63] = 0x00;
  hqtest::write_file(dir / "bad.o", bad);
  build(dir, "ar rc lib.a bad.o start.o");
  bytes before = hqtest::read_file(dir / "lib.a");
  run_result r = hqtest::run_tool({"--unmark", "execstack", "lib.a"}, {{}, false, dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, hqtest::tool_error("lib.a(bad.o): Invalid section name string table index\n"));
  std::vector<size_t> changed = hqtest::differing_offsets(before, hqtest::read_file(dir / "lib.a"));
  EXPECT_EQ(changed.size(), 1u);
}

}  // namespace
