// The header planner over header images alone: which bytes a request
// changes, or which condition the header fails, with no file, stream or
// sink.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "elf/elf_header.h"
#include "elf_image.h"

namespace {

using namespace hexquill;
using bytes = std::vector<unsigned char>;

// A header image of the class's size; the fields the planner reads, the
// rest left zero.
struct header_image {
  // The defaults describe a little-endian 64-bit x86-64 relocatable object, which x64() returns as
  // it is.
  bool is64 = true;
  bool big = false;
  uint16_t type = ET_REL;
  uint16_t machine = EM_X86_64;
  uint8_t osabi = 0;
  uint8_t abiversion = 0;
  uint8_t version = 1;
  // Overrides just the class byte; the layout still follows is64. That is how a 64-byte header
  // with the unknown class 3 is made.
  uint8_t elf_class = 0;  // 0: as is64 says

  bytes build() const
  {
    hqtest::elf_image b(is64, big);
    if (elf_class != 0)
      b.elf_class = elf_class;
    b.version = version;
    b.osabi = osabi;
    b.abiversion = abiversion;
    b.type = type;
    b.machine = machine;
    return b.file_header().data;
  }
};

// Builds a request with output values only. An empty optional leaves that field alone, and no
// input condition is set. The order is machine, type, OSABI, ABI version, here and in inputs.
header_change outputs(std::optional<int32_t> machine, std::optional<int32_t> type, std::optional<int32_t> osabi,
                      std::optional<int32_t> abiversion)
{
  header_change c;
  c.output_machine = machine;
  c.output_type = type;
  c.output_osabi = osabi;
  c.output_abiversion = abiversion;
  return c;
}

// The counterpart of outputs: conditions the header must meet, with nothing to write.
header_change inputs(std::optional<int32_t> machine, std::optional<int32_t> type, std::optional<int32_t> osabi,
                     std::optional<int32_t> abiversion)
{
  header_change c;
  c.input_machine = machine;
  c.input_type = type;
  c.input_osabi = osabi;
  c.input_abiversion = abiversion;
  return c;
}

// Replaces all four outputs of c, by empty ones too, and keeps its input conditions.
header_change with_outputs(header_change c, const header_change &o)
{
  c.output_machine = o.output_machine;
  c.output_type = o.output_type;
  c.output_osabi = o.output_osabi;
  c.output_abiversion = o.output_abiversion;
  return c;
}

struct planned_case {
  const char *what;
  header_image header;
  header_change change;
  size_t first;       // of the bytes written; unused when nothing changes
  // Also decides whether a change is expected at all: the test compares plan.changes with this
  // being non-empty.
  bytes written;      // empty: no change
  header_fields after;
};

header_image x64()
{
  return {};
}

// Big-endian, so the low byte of the machine is at offset 19 instead of 18.
header_image be64(uint16_t machine)
{
  header_image h;
  h.big = true;
  h.machine = machine;
  return h;
}

header_image x32(uint16_t machine)
{
  header_image h;
  h.is64 = false;
  h.machine = machine;
  return h;
}

// Checks each plan three ways: the fields it foresees, the exact span it would write, and the
// header that results when the span is applied.
TEST(HeaderPlan, PlansTheSpanOfBytesThatChange)
{
  header_image osabi_set = x64();
  osabi_set.osabi = 9;
  // The span runs from the first changed byte to the last. ABI version at 8 and type at 16 give
  // nine bytes, with the seven untouched ones between included. For the big-endian machine both
  // values fit in one byte, so the high byte at 18 stays 0 and the span is byte 19 alone.
  const planned_case cases[] = {
      {"one byte", x64(), outputs({}, {}, 9, {}), 7, {9}, {EM_X86_64, ET_REL, 9, 0}},
      {"big-endian machine: only its low byte differs", be64(EM_AARCH64), outputs(EM_X86_64, {}, {}, {}), 19,
       {EM_X86_64}, {EM_X86_64, ET_REL, 0, 0}},
      {"32-bit, ABI version to type: the bytes between are written as read", x32(EM_386),
       outputs({}, ET_DYN, {}, 2), 8, {2, 0, 0, 0, 0, 0, 0, 0, ET_DYN}, {EM_386, ET_DYN, 0, 2}},
      {"a value already there changes nothing", osabi_set, outputs({}, {}, 9, {}), 0, {}, {EM_X86_64, ET_REL, 9, 0}},
      {"no output at all", x64(), header_change{}, 0, {}, {EM_X86_64, ET_REL, 0, 0}},
      {"already converted: the input conditions are not looked at", osabi_set,
       with_outputs(inputs(EM_386, ET_EXEC, 3, 1), outputs(EM_X86_64, {}, 9, {})), 0, {},
       {EM_X86_64, ET_REL, 9, 0}},
      {"input conditions that hold", x32(EM_386), with_outputs(inputs(EM_386, ET_REL, 0, 0), outputs(EM_IAMCU, {}, {}, {})),
       18, {EM_IAMCU}, {EM_IAMCU, ET_REL, 0, 0}},
  };
  for (const planned_case &c : cases) {
    SCOPED_TRACE(c.what);
    bytes image = c.header.build();
    // A new record and plan for each case, so changes counted in one cannot leak into the next.
    hexquill::change_list record;
    header_plan plan;
    std::optional<header_fault> fault = plan_header_edit(image, c.change, plan, record);
    ASSERT_FALSE(fault);
    EXPECT_EQ(plan.changes, !c.written.empty());
    EXPECT_EQ(plan.after, c.after);
    EXPECT_EQ(plan.header.e_machine, c.header.machine);  // as read, not as written
    EXPECT_EQ(plan.header.e_type, c.header.type);
    // One change in the record for each field whose value moves.
    size_t moved = (plan.after.machine != c.header.machine) + (plan.after.type != c.header.type) +
                   (plan.after.osabi != c.header.osabi) + (plan.after.abiversion != c.header.abiversion);
    EXPECT_EQ(record.size(), moved);
    EXPECT_EQ(plan.field_count, moved);
    // Without a change the table's first and written say nothing, so the remaining checks are
    // skipped.
    if (!plan.changes)
      continue;
    EXPECT_EQ(plan.first, c.first);
    std::span<const unsigned char> written = plan.written_bytes();
    EXPECT_EQ(bytes(written.begin(), written.end()), c.written);
    // Applied, the plan gives exactly the header the fields describe.
    bytes applied = image;
    memcpy(applied.data() + plan.first, written.data(), written.size());
    header_image expected = c.header;
    expected.machine = c.after.machine;
    expected.type = c.after.type;
    expected.osabi = c.after.osabi;
    expected.abiversion = c.after.abiversion;
    // Comparing the whole image also catches a span that is too short or one that alters a byte
    // between the fields.
    EXPECT_EQ(applied, expected.build());
  }
}

struct fault_case {
  const char *what;
  bytes image;
  header_change change;
  header_failure failure;
  // The value found and the value wanted. For the class faults these are class numbers, 1 for
  // 32-bit and 2 for 64-bit, not machines; both are 0 where the fault has no values to compare.
  int object_value;
  int option_value;
};

// Changes a raw byte after the image is built, which reaches places header_image has no field for,
// such as the magic. at must lie inside the image.
bytes with_byte(header_image h, size_t at, unsigned char value)
{
  bytes b = h.build();
  b[at] = value;
  return b;
}

// size is meant to be below the header's size; a larger one would pad with zeros instead of
// cutting.
bytes cut(header_image h, size_t size)
{
  bytes b = h.build();
  b.resize(size);
  return b;
}

// When several conditions fail, the one reported depends on the order of the checks, so some rows
// break more than one on purpose.
TEST(HeaderPlan, NamesTheFirstConditionThatFails)
{
  header_image version_2 = x64();
  version_2.version = 2;
  header_image class_3 = x64();
  class_3.elf_class = 3;
  // Used with an empty request: the 32-bit image alone is at fault, because its own machine needs
  // the 64-bit class (object 1, wanted 2).
  header_image l1om_32 = x32(EM_L1OM);
  // In "type before OSABI" both conditions fail and the type is named. In the last row the machine
  // already has its output value but the OSABI is still 0, not 9, so the header does not count as
  // converted and the input type is checked.
  const fault_case cases[] = {
      {"empty", {}, {}, header_failure::not_elf, 0, 0},
      {"a script", bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, {}, header_failure::not_elf, 0, 0},
      {"three bytes of magic", cut(x64(), 3), {}, header_failure::not_elf, 0, 0},
      {"magic, then the end", cut(x64(), 10), {}, header_failure::truncated, 0, 0},
      {"no known class", class_3.build(), {}, header_failure::truncated, 0, 0},
      {"64-bit cut at the 32-bit size", cut(x64(), 52), {}, header_failure::truncated, 0, 0},
      {"another version", version_2.build(), outputs({}, {}, 9, {}), header_failure::unsupported_version, 2, 1},
      {"the class --input-mach needs", x64().build(), inputs(EM_386, {}, {}, {}), header_failure::input_class, 2, 1},
      {"the class the object's own machine needs", l1om_32.build(), {}, header_failure::input_class, 1, 2},
      {"the class --output-mach needs", x32(EM_386).build(), outputs(EM_L1OM, {}, {}, {}),
       header_failure::output_class, 1, 2},
      {"machine", be64(EM_386).build(), inputs(EM_X86_64, {}, {}, {}), header_failure::input_machine, EM_386,
       EM_X86_64},
      {"type before OSABI", x64().build(), inputs({}, ET_EXEC, 3, {}), header_failure::input_type, ET_REL, ET_EXEC},
      {"OSABI", with_byte(x64(), 7, 9), inputs({}, {}, 3, {}), header_failure::input_osabi, 9, 3},
      {"ABI version", x64().build(), inputs({}, {}, {}, 4), header_failure::input_abiversion, 0, 4},
      {"converted machine, but another output still missing", x64().build(),
       with_outputs(inputs({}, ET_EXEC, {}, {}), outputs(EM_X86_64, {}, 9, {})), header_failure::input_type, ET_REL,
       ET_EXEC},
  };
  for (const fault_case &c : cases) {
    SCOPED_TRACE(c.what);
    hexquill::change_list record;
    header_plan plan;
    std::optional<header_fault> fault = plan_header_edit(c.image, c.change, plan, record);
    // Has to be the fatal form: the lines below dereference the optional.
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->what, c.failure);
    EXPECT_EQ(fault->object_value, c.object_value);
    EXPECT_EQ(fault->option_value, c.option_value);
    // A refused request must leave no entry in the record, even when it asked for outputs.
    EXPECT_TRUE(record.empty());
  }
}

// A fault found once the whole header was read carries its four fields as
// read, in the header's byte order and never as the request would write
// them; a fault found before has none.
TEST(HeaderPlan, AFaultAfterTheWholeHeaderCarriesItsFieldsAsRead)
{
  // Read in the wrong byte order this would come out as 0x1501.
  header_image big_v2 = be64(0x0115);  // two bytes that differ: the order shows
  big_v2.version = 2;
  big_v2.type = ET_EXEC;
  big_v2.osabi = 9;
  big_v2.abiversion = 3;
  header_image rel32 = x32(EM_386);
  rel32.abiversion = 1;
  struct read_case {
    const char *what;
    bytes image;
    header_change change;
    std::optional<header_fields> read;
  };
  // The requested outputs differ from the header's values, so a planner that filled in the fields
  // after applying the request would be caught. The last row lacks a single byte of the 64 and
  // must already carry no fields.
  const read_case cases[] = {
      {"another version, big-endian", big_v2.build(), outputs(EM_X86_64, ET_DYN, 3, 0),
       header_fields{0x0115, ET_EXEC, 9, 3}},
      {"an input condition", rel32.build(), with_outputs(inputs({}, ET_EXEC, {}, {}), outputs({}, {}, 9, 2)),
       header_fields{EM_386, ET_REL, 0, 1}},
      {"the class the machine needs", x64().build(), inputs(EM_386, {}, {}, {}),
       header_fields{EM_X86_64, ET_REL, 0, 0}},
      {"no magic", bytes(64, 0), outputs({}, {}, 9, {}), std::nullopt},
      {"cut short", cut(x64(), 63), outputs({}, {}, 9, {}), std::nullopt},
  };
  for (const read_case &c : cases) {
    SCOPED_TRACE(c.what);
    hexquill::change_list record;
    header_plan plan;
    std::optional<header_fault> fault = plan_header_edit(c.image, c.change, plan, record);
    ASSERT_TRUE(fault);
    // Compares optionals, so the rows with nullopt pass only if no fields were carried.
    EXPECT_EQ(fault->read, c.read);
  }
}

// How much a reader must read after the identity, from the identity alone.
TEST(HeaderPlan, HeaderSizeFollowsTheClass)
{
  header_image class_3 = x64();
  class_3.elf_class = 3;
  // 16 bytes are the whole identity; the class in it is enough to choose between 64 and 52.
  EXPECT_EQ(header_size_for(cut(x64(), 16)), 64u);
  EXPECT_EQ(header_size_for(cut(x32(EM_386), 16)), 52u);
  // 0 stands for an identity that gives no size: an unknown class here, then one byte too few,
  // then a damaged magic in a header of full length.
  EXPECT_EQ(header_size_for(cut(class_3, 16)), 0u);
  EXPECT_EQ(header_size_for(cut(x64(), 15)), 0u);
  EXPECT_EQ(header_size_for(with_byte(x64(), 1, 'e')), 0u);
}

}  // namespace
