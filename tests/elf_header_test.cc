// Header edits on real objects of several classes, byte orders and
// machines, checked byte for byte, plus damaged headers and the input and
// class conditions.
#include <gtest/gtest.h>

#include "elf_image.h"
#include "harness.h"

using namespace hqtest;

namespace {

// A sample object's target name with the layout the tests expect of it. big_endian must agree with
// the real object, because the expected e_type and e_machine bytes are chosen from it and not from
// the object's own EI_DATA.
struct target_case {
  const char *target;
  bool big_endian;
  bool is64;
};

// Both byte orders appear with both classes, so neither a swapped word nor an offset that depends
// on the class can pass by luck. Each target string also becomes a test name, so two entries may
// not differ in punctuation alone.
const target_case targets[] = {
    {"x86_64-linux-gnu", false, true},  {"i386-linux-gnu", false, false},
    {"powerpc64-linux-gnu", true, true}, {"s390x-linux-gnu", true, true},
    {"powerpc-linux-gnu", true, false},  {"aarch64-linux-gnu", false, true},
    {"armv7-linux-gnueabihf", false, false},
};

class real_objects : public ::testing::TestWithParam<target_case> {};

// Each output option changes exactly its own bytes, in the object's byte order.
TEST_P(real_objects, each_output_field_changes_only_its_bytes)
{
  const target_case &t = GetParam();
  struct edit {
    std::vector<std::string> args;
    // An upper bound, not an exact list: each differing offset must be in here, and an empty list
    // therefore demands an identical file.
    std::vector<size_t> changed;
  };
  // The last edit expects no change, which relies on each sample object already holding 0 in bytes
  // 7 and 8.
  const edit edits[] = {
      {{"--output-osabi", "FreeBSD"}, {7}},
      {{"--output-abiversion", "0x11"}, {8}},
      {{"--output-type", "dyn"}, {16, 17}},
      {{"--output-osabi", "none", "--output-abiversion", "0"}, {}},
  };
  for (const edit &e : edits) {
    // A fresh copy for each edit keeps the bytes of an earlier edit out of the next comparison.
    scratch_dir dir;
    std::string path = copy_sample(dir, t.target);
    bytes before = read_file(path);
    run_result r = run_tool_on(e.args, path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    bytes after = read_file(path);
    std::vector<size_t> diff = differing_offsets(before, after);
    // Offsets that already held the value don't show up as changes.
    for (size_t offset : diff)
      EXPECT_NE(std::find(e.changed.begin(), e.changed.end(), offset), e.changed.end())
          << t.target << " changed byte " << offset;
    // The value is tested as well as the option, because the last edit also begins with
    // --output-osabi but asks for none, where 9 (FreeBSD) would be wrong.
    if (e.args[0] == "--output-osabi" && e.args[1] == "FreeBSD") {
      EXPECT_EQ(after[7], 9);
    }
    if (e.args[0] == "--output-abiversion") {
      EXPECT_EQ(after[8], 0x11);
    }
    if (e.args[0] == "--output-type") {
      // ET_DYN is 3, stored as 00 03 in a big-endian object and 03 00 in a little-endian one.
      // Starting from ET_REL (1) only the low byte differs, at offset 17 or 16, which is why the
      // check above accepts a subset.
      EXPECT_EQ(word_at(after, 16, 2, t.big_endian), 3u);
      EXPECT_NE(readelf("--file-header", path).find("DYN (Shared object file)"), std::string::npos);
    }
  }
}

TEST_P(real_objects, machine_is_written_in_the_objects_byte_order)
{
  const target_case &t = GetParam();
  scratch_dir dir;
  std::string path = copy_sample(dir, t.target);
  bytes before = read_file(path);
  // x86_64 needs no particular class, so every object qualifies.
  run_result r = run_tool({"--output-mach", "x86_64", path});
  ASSERT_EQ(r.status, 0) << r.err;
  bytes after = read_file(path);
  // EM_X86_64 is 62, or 0x3e. The two bytes are spelled out so that the result doesn't depend on
  // word_at decoding them correctly.
  if (t.big_endian) {
    EXPECT_EQ(after[18], 0x00);
    EXPECT_EQ(after[19], 0x3e);
  } else {
    EXPECT_EQ(after[18], 0x3e);
    EXPECT_EQ(after[19], 0x00);
  }
  // The x86_64 sample already holds this machine, so its list of differences is empty; the byte
  // checks above still apply to it.
  for (size_t offset : differing_offsets(before, after))
    EXPECT_TRUE(offset == 18 || offset == 19) << t.target << " changed byte " << offset;
  EXPECT_NE(readelf("--file-header", path).find("Advanced Micro Devices X86-64"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(targets, real_objects, ::testing::ValuesIn(targets),
                         [](const auto &info) {
                           std::string name = info.param.target;
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // x86_64-linux-gnu becomes x86_64_linux_gnu. The cast matters because
                           // isalnum is undefined for negative char values.
                           for (char &c : name)
                             if (!isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

// A header built by hand: class, data, version, machine and type as given,
// cut to size bytes.
bytes crafted_header(unsigned char cls, unsigned char data, unsigned char version, uint16_t machine,
                     uint16_t type, size_t size)
{
  // Only class 2 selects the 64-byte layout and only data 2 selects big-endian words; any other
  // value falls back to the 52-byte layout or to little-endian.
  elf_image b(cls == 2, data == 2);
  // The constructor can set these two bytes only to 1 or 2, so the raw values, invalid ones
  // included, are stored over them before file_header() writes them out.
  b.elf_class = cls;
  b.data_encoding = data;
  b.version = version;
  b.type = type;
  b.machine = machine;
  // file_header() returns b itself, so this resizes b.data. It can lengthen as well as cut: class
  // 0 with size 64 gets 12 zero bytes after its 52-byte header.
  b.file_header().data.resize(size);
  return b.data;
}

struct damage_case {
  const char *name;
  bytes content;
  std::vector<std::string> args;
  int status;
  std::string message;  // after "<path>"
};

TEST(damaged_headers, are_reported_and_left_untouched)
{
  bytes short_magic = crafted_header(2, 1, 1, 62, 1, 64);
  // The rest of the header stays valid, so the rejection can only come from comparing the fourth
  // magic byte.
  short_magic[3] = 'G';
  // The sizes probe different limits: 10 bytes end inside the 16 identification bytes, 40 hold
  // those but not a whole 52-byte header, and 63 are one short of the 64-bit header. The version
  // cases have complete headers, leaving EI_VERSION as the only reason to fail.
  const damage_case cases[] = {
      {"ten_bytes", crafted_header(2, 1, 1, 62, 1, 10), {"--output-osabi", "FreeBSD"}, 1,
       ": Failed to read ELF header\n"},
      {"truncated_32", crafted_header(1, 1, 1, 3, 1, 40), {"--output-osabi", "FreeBSD"}, 1,
       ": Failed to read ELF header\n"},
      {"truncated_64", crafted_header(2, 1, 1, 62, 1, 63), {"--output-osabi", "FreeBSD"}, 1,
       ": Failed to read ELF header\n"},
      {"class_0", crafted_header(0, 1, 1, 62, 1, 64), {"--output-osabi", "FreeBSD"}, 1,
       ": Failed to read ELF header\n"},
      {"class_3", crafted_header(3, 1, 1, 62, 1, 64), {"--output-osabi", "FreeBSD"}, 1,
       ": Failed to read ELF header\n"},
      {"bad_magic", short_magic, {"--output-osabi", "FreeBSD"}, 1, ": Failed to read ELF header\n"},
      {"version_0", crafted_header(2, 1, 0, 62, 1, 64), {"--output-osabi", "FreeBSD"}, 1,
       ": Unsupported EI_VERSION: 0 is not 1\n"},
      // The version test comes before the "already that machine" shortcut.
      {"version_0_same_machine", crafted_header(2, 1, 0, 62, 1, 64), {"--output-mach", "x86-64"}, 1,
       ": Unsupported EI_VERSION: 0 is not 1\n"},
      {"version_2", crafted_header(1, 2, 2, 20, 1, 52), {"--output-osabi", "FreeBSD"}, 1,
       ": Unsupported EI_VERSION: 2 is not 1\n"},
  };
  for (const damage_case &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    std::string path = dir / "f.o";
    write_file(path, c.content);
    run_result r = run_tool_on(c.args, path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, tool_error(path + c.message));
    // Comparing whole contents covers the length too, so a file that was padded out to a full
    // header would also fail.
    EXPECT_EQ(read_file(path), c.content);
  }
}

TEST(byte_order, data_values_other_than_big_endian_are_read_as_little_endian)
{
  // Only 2 means big-endian. The machine is stored as 3e 00; read in the wrong order it would be
  // 0x3e00 and the --input-mach condition would not hold.
  for (unsigned char data : {0, 1, 3, 200}) {
    scratch_dir dir;
    std::string path = dir / "f.o";
    bytes content = crafted_header(2, data, 1, 62, 1, 64);
    write_file(path, content);
    // Matching on the little-endian machine value proves the decoding.
    run_result r = run_tool({"--input-mach", "x86-64", "--output-type", "exec", path});
    EXPECT_EQ(r.status, 0) << r.err;
    bytes after = read_file(path);
    EXPECT_EQ(after[16], 2);
    EXPECT_EQ(after[17], 0);
    // The type goes from 1 to 2 in its low byte, so offset 17 keeps its 0 and 16 is the only
    // difference.
    EXPECT_EQ(differing_offsets(content, after), std::vector<size_t>{16});
  }
}

TEST(byte_order, version_word_is_not_examined)
{
  scratch_dir dir;
  std::string path = dir / "f.o";
  // The version argument goes to byte 6, EI_VERSION. The separate e_version word lies at offset
  // 20, which file_header() doesn't write.
  bytes content = crafted_header(1, 2, 1, 20, 1, 52);  // e_version word left at 0
  write_file(path, content);
  run_result r = run_tool({"--output-abiversion", "7", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(differing_offsets(content, read_file(path)), std::vector<size_t>{8});
}

struct condition_case {
  const char *name;
  const char *target;
  std::vector<std::string> args;
  std::string message;  // after the path; empty: success
};

TEST(conditions, first_failing_condition_is_reported)
{
  // Each message gives the object's value first and the wanted one second. i386 and iamcu ask for
  // class 1, l1om for class 2. The class_before_machine object breaks the class, machine and type
  // conditions together, so its message shows which is tested first.
  const condition_case cases[] = {
      {"input_i386_on_64bit", "x86_64-linux-gnu", {"--input-mach", "i386", "--output-osabi", "FreeBSD"},
       ": Unmatched input EI_CLASS: 2 is not 1\n"},
      {"output_i386_on_64bit", "x86_64-linux-gnu", {"--output-mach", "i386"},
       ": Unmatched output EI_CLASS: 2 is not 1\n"},
      {"output_l1om_on_32bit", "i386-linux-gnu", {"--output-mach", "l1om"},
       ": Unmatched output EI_CLASS: 1 is not 2\n"},
      {"input_machine", "i386-linux-gnu", {"--input-mach", "x86-64", "--output-osabi", "FreeBSD"},
       ": Unmatched e_machine: 3 is not 62\n"},
      {"input_type", "x86_64-linux-gnu", {"--input-type", "exec", "--output-osabi", "FreeBSD"},
       ": Unmatched e_type: 1 is not 2\n"},
      {"input_osabi", "x86_64-linux-gnu", {"--input-osabi", "Linux", "--output-osabi", "FreeBSD"},
       ": Unmatched EI_OSABI: 0 is not 3\n"},
      {"input_abiversion", "x86_64-linux-gnu", {"--input-abiversion", "1", "--output-osabi", "FreeBSD"},
       ": Unmatched EI_ABIVERSION: 0 is not 1\n"},
      // The class test comes first: an i386 object made 64-bit fails it.
      {"class_before_machine", "powerpc64-linux-gnu", {"--input-mach", "iamcu", "--input-type", "exec",
                                                        "--output-osabi", "FreeBSD"},
       ": Unmatched input EI_CLASS: 2 is not 1\n"},
      {"all_hold", "x86_64-linux-gnu", {"--input-mach", "x86_64", "--input-type", "rel", "--input-osabi",
                                         "none", "--input-abiversion", "0", "--output-osabi", "FreeBSD"},
       ""},
  };
  for (const condition_case &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    std::string path = copy_sample(dir, c.target);
    bytes before = read_file(path);
    run_result r = run_tool_on(c.args, path);
    // On success byte 7 must be the only difference: input conditions that hold are compared, not
    // written.
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(differing_offsets(before, read_file(path)), std::vector<size_t>{7});
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, tool_error(path + c.message));
      EXPECT_EQ(read_file(path), before);
    }
  }
}

// Without --input-mach each object is held to the class of its own machine:
// an i386 object first must not make a later x86-64 object fail.
TEST(conditions, class_is_derived_per_object_not_from_the_first_file)
{
  scratch_dir dir;
  std::string a = dir / "a.o", b = dir / "b.o";
  copy_file(sample_object("i386-linux-gnu"), a);
  copy_file(sample_object("x86_64-linux-gnu"), b);
  // The files aren't restored between the two orders. The second pass finds byte 7 already at 9,
  // so its status and empty error output carry the result.
  for (const auto &order : {std::vector<std::string>{a, b}, std::vector<std::string>{b, a}}) {
    run_result r = run_tool({"--output-osabi", "FreeBSD", order[0], order[1]});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(a)[7], 9);
    EXPECT_EQ(read_file(b)[7], 9);
  }
}

TEST(conditions, i386_machine_in_a_64bit_object_fails_its_own_class_only)
{
  scratch_dir dir;
  std::string bad = dir / "bad.o", good = dir / "good.o";
  bytes content = crafted_header(2, 1, 1, 3, 1, 64);  // EM_386 but ELFCLASS64
  write_file(bad, content);
  copy_file(sample_object("x86_64-linux-gnu"), good);
  // The failing file goes first, so the change in the second shows that the run goes on after an
  // error, while the exit status still reports it.
  run_result r = run_tool({"--output-osabi", "FreeBSD", bad, good});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error(bad + ": Unmatched input EI_CLASS: 2 is not 1\n"));
  EXPECT_EQ(read_file(bad), content);
  EXPECT_EQ(read_file(good)[7], 9);
}

TEST(same_machine, skips_the_object_only_when_every_requested_field_holds)
{
  scratch_dir dir;
  std::string path = copy_sample(dir, "x86_64-linux-gnu");
  bytes before = read_file(path);

  // Nothing else asked for: untouched, success.
  run_result r = run_tool({"--output-mach", "x86_64", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(path), before);

  // A type that differs is still written although the machine already holds.
  r = run_tool({"--output-mach", "x86_64", "--output-type", "exec", "--output-osabi", "FreeBSD", path});
  EXPECT_EQ(r.status, 0) << r.err;
  bytes after = read_file(path);
  // The OS ABI goes from 0 to 9 and the type from 1 to 2, whose high byte at 17 stays 0. The
  // machine bytes at 18 and 19 already match.
  EXPECT_EQ(differing_offsets(before, after), (std::vector<size_t>{7, 16}));
  EXPECT_EQ(after[16], 2);

  // Second identical run: everything holds, nothing changes.
  r = run_tool({"--output-mach", "x86_64", "--output-type", "exec", "--output-osabi", "FreeBSD", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(path), after);

  // The shortcut is taken before the input conditions.
  r = run_tool({"--output-mach", "x86_64", "--input-type", "dyn", path});
  // The object is ET_EXEC by now, so the dyn condition doesn't hold; success shows that it was not
  // consulted.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // But when a field is still missing the input conditions apply.
  r = run_tool({"--output-mach", "x86_64", "--input-type", "dyn", "--output-osabi", "none", path});
  EXPECT_EQ(r.status, 1);
  // Byte 7 still holds 9, so asking for none leaves a field to write and the shortcut doesn't
  // apply. The type condition then compares 2 with 3.
  EXPECT_EQ(r.err, tool_error(path + ": Unmatched e_type: 2 is not 3\n"));
  EXPECT_EQ(read_file(path), after);
}

// A write that the system refuses is an error, and the file keeps its bytes.
TEST(write_failure, is_reported_with_the_system_error)
{
  scratch_dir dir;
  std::string path = copy_sample(dir, "x86_64-linux-gnu");
  bytes before = read_file(path);
  // A 1-byte file size limit makes the header write fail after its first,
  // unchanged byte.
  run_result r = run_program({"/bin/sh", "-c",
                              "trap '' XFSZ; exec prlimit --fsize=1 " + std::string(HEXQUILL_BINARY) +
                                  " --output-osabi FreeBSD '" + path + "'"});
  // The shell ignores SIGXFSZ, and an ignored signal stays ignored across exec. The write past the
  // limit therefore fails with EFBIG, the "File too large" below, and doesn't kill the tool.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tool_error(path + ": Failed to update ELF header: File too large\n"));
  EXPECT_EQ(read_file(path), before);
}

}  // namespace
