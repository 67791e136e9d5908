/*
 * Holds the table that gives each reported field its name, its way of showing a value and its rule
 * texts, and turns an outcome's field changes into the words of a report. A field id leads to its
 * row by row_of, and the row's way of showing picks the function that words a value.
 * visit_changed_fields drops the changes not worth a line, has each remaining one filled into a
 * report_change and hands it to the visitor; change_text then makes the text of one such change.
 * The table's order and names must agree with tables kept elsewhere, so compile-time assertions
 * compare them and stop the build on a mismatch.
 */
#include "report/report_fields.h"

#include <string_view>

#include "elf/stack_mark.h"
#include "elf/header_keywords.h"
#include "elf/property_names.h"

namespace hexquill {

// A header field is a matter of correctness; the marks that protect
// control flow and the stack are security hardening, the executable stack
// the worst lack of it: code written to the stack can run as it is.
constexpr rule_rank header_rank = {"correctness", "2.0"};

// A row's position is the number row_of gives its field, and a report_change carries that number,
// so a row can be neither moved nor left out on its own. The fortified and fortify-able rows have
// null rule texts: they are shown as readings but have no rule, so code that walks the table for
// rules must test rule_id first. The last text of the execstack row replaces the default word that
// change_text puts before "absent", giving "execstack mark absent".
constexpr report_field_row report_fields[report_field_count] = {
    {field_of(header_field::machine), "e_machine", value_shown::machine_keyword,
     "HQ1001", "ElfMachine", "warning", header_rank,
     "The ELF header's machine differs from the one wanted.",
     "e_machine, a field of the ELF header, names the machine the object is for.",
     "Rebuild the object for the machine wanted. Only where the code is right for that machine and the header "
     "alone is wrong, run hexquill --output-mach MACHINE on the file, without --check, to write the machine "
     "wanted in place."},
    {field_of(header_field::type), "e_type", value_shown::type_keyword, "HQ1002", "ElfType", "warning", header_rank,
     "The ELF header's type differs from the one wanted.",
     "e_type, a field of the ELF header, says whether the object is relocatable, an executable or a shared "
     "object.",
     "Rebuild or relink the object as the type wanted. Only where the header alone is wrong, run hexquill "
     "--output-type TYPE on the file, without --check, to write the type wanted in place."},
    {field_of(header_field::osabi), "EI_OSABI", value_shown::osabi_name, "HQ1003", "ElfOsabi", "warning", header_rank,
     "The ELF header's OS/ABI differs from the one wanted.",
     "EI_OSABI, a byte of the ELF header's identification, names the operating system and ABI the object is "
     "for.",
     "Rebuild the object for the OS/ABI wanted. Only where the code is right for it and the header alone is "
     "wrong, run hexquill --output-osabi OSABI on the file, without --check, to write the OS/ABI wanted in "
     "place."},
    {field_of(header_field::abiversion), "EI_ABIVERSION", value_shown::number,
     "HQ1004", "ElfAbiVersion", "warning", header_rank,
     "The ELF header's ABI version differs from the one wanted.",
     "EI_ABIVERSION, a byte of the ELF header's identification, is the version of the ABI the object is for.",
     "Rebuild the object for the ABI version wanted. Only where the code is right for it and the header "
     "alone is wrong, run hexquill --output-abiversion N on the file, without --check, to write the ABI "
     "version wanted in place."},
    {field_of(property_kind::x86_feature_1), "x86 feature", value_shown::property_bits,
     "HQ1005", "X86Feature", "warning", {"security", "6.0"},
     "The x86 feature property's bits differ from the ones wanted.",
     "The x86 feature-1 AND property of the GNU property note marks the control-flow protection "
     "(IBT, SHSTK) and address masking (LAM) the object was built for.",
     "Rebuild with the protection: -fcf-protection=full gives IBT and SHSTK. Mark in place (hexquill --mark "
     "NAME, without --check) only when every object linked into the file was built with that protection, as "
     "with a prebuilt object from a toolchain that did not record the note: a mark on code without it makes "
     "this check pass wrongly. hexquill --unmark NAME clears a bit in place; an object without the property "
     "must be rebuilt."},
    {field_of(property_kind::x86_isa_needed), "x86 ISA needed", value_shown::property_bits,
     "HQ1006", "X86IsaNeeded", "warning", {"portability", "2.0"},
     "The x86 ISA needed property's bits differ from the ones wanted.",
     "The x86 ISA needed property of the GNU property note names the x86-64 micro-architecture levels "
     "the object needs.",
     "Rebuild for the levels wanted: -mneeded with -march=LEVEL records the levels the code uses, and the "
     "linker's -z x86-64-vN asks for one. Only where the code is known to run at the level wanted, run "
     "hexquill --mark NAME or --unmark NAME (x86-64-v2, ...) on the file, without --check, to set or clear "
     "the bit in place; an object without the property must be rebuilt."},
    {field_of(property_kind::aarch64_feature_1), "aarch64 feature", value_shown::property_bits,
     "HQ1007", "Aarch64Feature", "warning", {"security", "6.0"},
     "The AArch64 feature property's bits differ from the ones wanted.",
     "The AArch64 feature-1 AND property of the GNU property note marks branch target identification "
     "(BTI) and pointer authentication (PAC).",
     "Rebuild with the protection: -mbranch-protection=standard gives BTI and PAC. Mark in place (hexquill "
     "--mark NAME, without --check) only when every object linked into the file was built with that "
     "protection, as with a prebuilt object from a toolchain that did not record the note: a mark on code "
     "without it makes this check pass wrongly. hexquill --unmark NAME clears a bit in place; an object "
     "without the property must be rebuilt."},
    {stack_mark_field, "execstack", value_shown::yes_no, "HQ1008", "ExecutableStack", "warning", {"security", "7.0"},
     "The stack mark differs from the one wanted.",
     "The PF_X flag of the PT_GNU_STACK program header (executables, shared objects) or SHF_EXECINSTR of "
     "the .note.GNU-stack section (relocatable objects) asks for an executable stack; the C library's "
     "loader refuses to dlopen such a shared object, and the linker marks every program it goes into.",
     "Rebuild without it: assemble with -Wa,--noexecstack (or as --noexecstack) and link with "
     "-Wl,-z,noexecstack, once no code needs an executable stack (trampolines of nested functions, "
     "assembly sources without a .note.GNU-stack section). Only where no code needs it, run hexquill "
     "--unmark execstack on the file, without --check, to clear the flag in place; an object without the "
     "mark must be rebuilt.",
     "mark"},
    {field_of(member_header_field::date), "ar_date", value_shown::decimal_text,
     "HQ1009", "ArchiveMemberDate", "note", {"reproducibility", "1.0"},
     "An archive member header's date is not 0.",
     "ar_date, the 12 bytes at offset 16 of an archive member header, holds when the member was stored; "
     "an archiver's deterministic mode (ar D) writes 0, so that the same members give the same archive.",
     "Build the archive with the archiver's deterministic mode (ar D, llvm-ar D). Where it was built "
     "without, run hexquill --deterministic on it, without --check, to set every member header's date, "
     "owner, group and mode in place as ar D writes them."},
    {field_of(member_header_field::uid), "ar_uid", value_shown::decimal_text,
     "HQ1010", "ArchiveMemberOwner", "note", {"reproducibility", "1.0"},
     "An archive member header's owner is not 0.",
     "ar_uid, the 6 bytes at offset 28 of an archive member header, holds the user who stored the member; "
     "an archiver's deterministic mode (ar D) writes 0.",
     "Build the archive with the archiver's deterministic mode (ar D, llvm-ar D). Where it was built "
     "without, run hexquill --deterministic on it, without --check, to set every member header's date, "
     "owner, group and mode in place as ar D writes them."},
    {field_of(member_header_field::gid), "ar_gid", value_shown::decimal_text,
     "HQ1011", "ArchiveMemberGroup", "note", {"reproducibility", "1.0"},
     "An archive member header's group is not 0.",
     "ar_gid, the 6 bytes at offset 34 of an archive member header, holds the group of the stored member; "
     "an archiver's deterministic mode (ar D) writes 0.",
     "Build the archive with the archiver's deterministic mode (ar D, llvm-ar D). Where it was built "
     "without, run hexquill --deterministic on it, without --check, to set every member header's date, "
     "owner, group and mode in place as ar D writes them."},
    {field_of(member_header_field::mode), "ar_mode", value_shown::octal_text,
     "HQ1012", "ArchiveMemberMode", "note", {"reproducibility", "1.0"},
     "An archive member header's mode is not the deterministic one.",
     "ar_mode, the 8 bytes at offset 40 of an archive member header, holds the stored member's mode in "
     "octal; an archiver's deterministic mode (ar D) writes 644, and 0 for the symbol index.",
     "Build the archive with the archiver's deterministic mode (ar D, llvm-ar D). Where it was built "
     "without, run hexquill --deterministic on it, without --check, to set every member header's date, "
     "owner, group and mode in place as ar D writes them."},
    // The hardening readings: a rule for each that --require can judge.
    {field_of(hardening_key::relro), "relro", value_shown::reading, "HQ3001", "HardeningRelro", "warning",
     {"security", "6.0"}, "The object's RELRO is short of the one required.",
     "RELRO: a PT_GNU_RELRO segment that the loader makes read-only after relocation (partial); with "
     "immediate binding (DT_BIND_NOW, DF_BIND_NOW or DF_1_NOW) the GOT is read-only too (full).",
     "Link with -Wl,-z,relro,-z,now."},
    {field_of(hardening_key::bindnow), "bindnow", value_shown::reading, "HQ3002", "HardeningBindNow", "warning",
     {"security", "5.0"}, "The object does not bind its symbols immediately.",
     "Immediate binding (DT_BIND_NOW, DF_BIND_NOW in DT_FLAGS or DF_1_NOW in DT_FLAGS_1) resolves every "
     "symbol at load time, so that no writable lazy binding is left; an object without DT_JMPREL binds "
     "nothing lazily and meets the requirement.",
     "Link with -Wl,-z,now."},
    {field_of(hardening_key::pie), "pie", value_shown::reading, "HQ3003", "HardeningPie", "warning",
     {"security", "6.0"}, "The executable is not position-independent.",
     "A position-independent executable (ET_DYN with PT_INTERP, or a static PIE marked DF_1_PIE) is loaded at "
     "a random address; an ET_EXEC is not. Shared libraries and relocatable objects are not judged.",
     "Build with -fPIE and link with -pie."},
    {field_of(hardening_key::nx), "nx", value_shown::reading, "HQ3004", "HardeningNx", "warning", {"security", "7.0"},
     "The object asks for an executable stack.",
     "The stack mark (PT_GNU_STACK, or .note.GNU-stack in a relocatable object), or the machine's meaning "
     "of its absence, asks for an executable stack: code written to the stack can run.",
     "Assemble with -Wa,--noexecstack and link with -Wl,-z,noexecstack once no code needs an executable "
     "stack."},
    {field_of(hardening_key::canary), "canary", value_shown::reading, "HQ3005", "HardeningStackProtector", "warning",
     {"security", "6.0"}, "The object shows no stack protector.",
     "A stack protector's symbol (__stack_chk_fail, __stack_chk_guard or __intel_security_cookie; in a "
     "relocatable object an undefined __stack_chk_fail) is in neither symbol table. A function without "
     "arrays or address-taken locals gets no canary under -fstack-protector-strong.",
     "Build with -fstack-protector-strong."},
    {field_of(hardening_key::fortify_source), "fortify_source", value_shown::reading, "HQ3006",
     "HardeningFortifySource", "warning", {"security", "5.0"},
     "The object calls functions that have checked forms, unchecked.",
     "FORTIFY: the object imports the C library's checked functions (__NAME_chk) where the compiler could "
     "check the sizes; it calls a function that has a checked form and imports none of them.",
     "Build with -D_FORTIFY_SOURCE=2 and optimisation (-O2)."},
    {field_of(hardening_key::fortified), "fortified", value_shown::reading, nullptr, nullptr, nullptr, {nullptr, nullptr},
     nullptr, nullptr, nullptr},
    {field_of(hardening_key::fortifiable), "fortify-able", value_shown::reading, nullptr, nullptr, nullptr,
     {nullptr, nullptr}, nullptr, nullptr, nullptr},
    {field_of(hardening_key::rpath), "rpath", value_shown::reading, "HQ3007", "HardeningRpath", "warning",
     {"security", "4.0"}, "The object has a DT_RPATH other than the one required.",
     "DT_RPATH names directories searched for libraries before LD_LIBRARY_PATH; one that a user can write "
     "lets them replace a library.",
     "Link without -Wl,-rpath, or give the path at run time (LD_LIBRARY_PATH)."},
    {field_of(hardening_key::runpath), "runpath", value_shown::reading, "HQ3008", "HardeningRunpath", "warning",
     {"security", "4.0"}, "The object has a DT_RUNPATH other than the one required.",
     "DT_RUNPATH names directories searched for libraries after LD_LIBRARY_PATH; one that a user can write "
     "lets them replace a library.",
     "Link without -Wl,-rpath, or give the path at run time (LD_LIBRARY_PATH)."},
    {field_of(hardening_key::symbols), "symbols", value_shown::reading, "HQ3009", "HardeningSymbols", "warning",
     {"security", "1.0"}, "The object's symbol table is other than required.",
     "A .symtab section names every function and variable of the object, for a debugger or an attacker.",
     "Strip the object (strip --strip-all), or let the packaging's strip step do it."},
    {field_of(hardening_key::textrel), "textrel", value_shown::reading, "HQ3010", "HardeningTextrel", "warning",
     {"security", "5.0"}, "The object has text relocations.",
     "DT_TEXTREL or DF_TEXTREL: the loader must write into the object's code, which then cannot be shared "
     "or kept read-only.",
     "Build every object linked in with -fPIC (or -fPIE)."},
    {field_of(hardening_key::rwx), "rwx", value_shown::reading, "HQ3011", "HardeningRwx", "warning",
     {"security", "7.0"}, "The object has a segment both writable and executable.",
     "A PT_LOAD segment with PF_W and PF_X: what is written there can run.",
     "Link without -Wl,-N or -Wl,--omagic and without a linker script that puts code in a writable "
     "segment."},
};

// Kept outside report_fields because it stands for an object that failed, not for a field: its id
// is left empty, so it is to be used directly and not reached through row_of. For the same reason
// rules_counted does not count its rule. Its level is "error", where the rules in the table are
// warnings or notes.
const report_field_row failure_row = {
    {}, "failure", value_shown::number, "HQ2001", "Failure", "error", {"correctness", "5.0"},
    "The object could not be read or edited.",
    "The tool reported an error for this object or file: it is damaged, not what the options ask "
    "for, or could not be read or written. When a write failed after others had succeeded, the "
    "message lists the fields written before it, which the file now holds.",
    "Read the message, rebuild or repair the file, or pass --ignore-unmatched to pass over objects "
    "that do not match; then run hexquill again."};

// One row per field of every part, in the order of row_of: a field
// without a row leaves the last row zero-filled, which fails here.
constexpr bool rows_follow_fields()
{
  // The null test comes first because a zero-filled row is recognised by its missing name. The
  // bound on the index is a test of its own: a matching row number does not by itself show that
  // the index lies within its part, and row_fits_part uses that index to look into the property
  // and hardening tables.
  for (size_t row = 0; row < report_field_count; ++row) {
    const report_field_row &entry = report_fields[row];
    if (entry.field == nullptr || row_of(entry.id) != row ||
        entry.id.index >= part_field_counts[static_cast<size_t>(entry.id.part)])
      return false;
  }
  return true;
}
// Code that indexes report_fields with the row of a change relies on this, change_text below and
// nested_change_text in report.cc among it: with two rows swapped, a change would be printed under
// the other field's name.
static_assert(rows_follow_fields());

// Compares the characters, since == on two const char pointers would compare addresses, and equal
// literals in different tables need not share one. Neither argument may be null, as a string_view
// cannot be made from a null pointer; for the row's name rows_follow_fields has ruled that out.
constexpr bool same_text(const char *a, const char *b)
{
  return std::string_view(a) == std::string_view(b);
}

// What a row may show, and the name it must have, by the part its field
// lies in: a property's value is its bit names, under the property's label;
// a member header field's the digits it holds, in the base the archive
// layer reads them in.
constexpr bool row_fits_part(const report_field_row &row)
{
  // There is no default case: a part that is not listed leaves the switch and reaches the return
  // false at the end, so a new part whose rows have no case here stops the build until its rule is
  // written.
  switch (row.id.part) {
  case field_part::elf_header:
    // This ties the four ways of showing to the header as a whole, not to single fields. Which of
    // them suits e_machine and which EI_OSABI is settled by the rows themselves, so take care with
    // that column when editing them.
    return row.shown == value_shown::machine_keyword || row.shown == value_shown::type_keyword ||
           row.shown == value_shown::osabi_name || row.shown == value_shown::number;
  case field_part::program_property:
    return row.shown == value_shown::property_bits && same_text(row.field, property_table[row.id.index].label);
  case field_part::stack_mark: return row.shown == value_shown::yes_no;
  case field_part::member_header: {
    // The base decides the way of showing: ar_mode is listed as octal_text, so its place must have
    // base 8, while the date, owner and group rows are decimal_text and must have another base.
    const member_header_place &place = member_header_place_of(row.id);
    return row.shown == (place.base == 8 ? value_shown::octal_text : value_shown::decimal_text) &&
           same_text(row.field, place.name);
  }
  // Named as the rule table names it, with a rule exactly where
  // --require can judge it.
  case field_part::hardening: {
    const hardening_rule &rule = hardening_rules[row.id.index];
    // The last comparison works in both directions. The relro row has the rule id HQ3001, so its
    // hardening rule must have a good value; the fortified row has none, so its hardening rule
    // must have none either. Giving a reading a good value therefore means writing its rule texts
    // in the table too.
    return row.shown == value_shown::reading && same_text(row.field, rule.name) &&
           (row.rule_id != nullptr) == (rule.good != nullptr);
  }
  }
  return false;
}

// Stands after the assertion on rows_follow_fields because row_fits_part takes for granted what
// that one proves: a name that is not null and an index within its part.
constexpr bool rows_fit_parts()
{
  for (const report_field_row &row : report_fields)
    if (!row_fits_part(row))
      return false;
  return true;
}
static_assert(rows_fit_parts());

// Compares the rows that carry a rule id with the count that rule_count_of_rows gives. As the
// table stands, 23 of its 25 rows have one, all but fortified and fortify-able. Adding or removing
// a rule changes this sum, and the other count has to follow.
constexpr bool rules_counted()
{
  size_t count = 0;
  for (const report_field_row &row : report_fields)
    count += row.rule_id != nullptr ? 1 : 0;
  return count == rule_count_of_rows();
}
static_assert(rules_counted());

namespace {

// A null keyword means that the value has no name, and the value is then written in decimal, so an
// unusual header value still appears in the report. The test is also needed because a std::string
// cannot be made from a null pointer.
std::string keyword_or_number(const char *keyword, uint64_t value)
{
  return keyword != nullptr ? std::string(keyword) : std::to_string(value);
}

// The field id is not needed here, but the parameter stays so that the function fits value_shower.
// The value is narrowed to the 16 bits of e_machine for the lookup alone; the number written when
// there is no keyword is the full value.
std::string show_machine(field_id, uint64_t value)
{
  return keyword_or_number(machine_keyword(static_cast<uint16_t>(value)), value);
}

// Works as show_machine does, with the keywords of e_type, which is also a 16-bit field.
std::string show_type(field_id, uint64_t value)
{
  return keyword_or_number(type_keyword(static_cast<uint16_t>(value)), value);
}

// Bytes as "3e 00".
std::string hex_bytes(const field_bytes &bytes)
{
  // The digits are in the order of their values, since each half of a byte is used directly as an
  // index.
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  // The high half of a byte goes first, then the low half: 0x3e gives 3 and 14, the digits '3' and
  // 'e'. The space is put before each byte but the first, so none trails, and a size of 0 gives an
  // empty text.
  for (size_t k = 0; k < bytes.size; ++k) {
    text += k == 0 ? "" : " ";
    text += digits[bytes.data[k] >> 4];
    text += digits[bytes.data[k] & 15];
  }
  return text;
}

// EI_OSABI is a single byte of the identification, hence the cast to 8 bits; a value without a
// name falls back to its decimal number.
std::string show_osabi(field_id, uint64_t value)
{
  return keyword_or_number(osabi_report_name(static_cast<uint8_t>(value)), value);
}

// Also the entry for decimal_text in showers, where value_text has a value but no stored bytes to
// show.
std::string show_number(field_id, uint64_t value)
{
  return std::to_string(value);
}

// The field matters here, unlike in the functions above: the same bit has different names in
// different properties, and the field's index says which property it is. The field must therefore
// be a program property.
std::string show_bits(field_id field, uint64_t value)
{
  return property_mask_text(static_cast<property_kind>(field.index), static_cast<uint32_t>(value));
}

// Any value other than 0 counts as yes, so the flag may be passed on as it was masked out, without
// being reduced to 1 first.
std::string show_yes_no(field_id, uint64_t value)
{
  return value != 0 ? "yes" : "no";
}

// Takes the digits from the lowest up and puts each in front of those before it. For 420 the
// remainders are 4, 4 and 6, with 52, 6 and 0 left to divide, which gives "644".
std::string show_octal(field_id, uint64_t value)
{
  std::string digits;
  // The test comes after the first digit, so that 0 gives "0" and not an empty text.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + value % 8));
    value /= 8;
  } while (value != 0);
  return digits;
}

// In the order of value_shown.
using value_shower = std::string (*)(field_id, uint64_t);
// The index of a hardening field is its hardening_key, which reading_word needs to put the value
// into words; a field of another part must not come here.
std::string show_reading(field_id field, uint64_t value)
{
  return reading_word(static_cast<hardening_key>(field.index), value);
}

// value_text uses the number of a value_shown as the index into this array. The assertion below
// compares only the lengths, so a new way of showing has to be entered at the same place as in the
// enumeration: two entries swapped would still compile and word values wrongly. show_number stands
// twice on purpose, for plain numbers and for decimal_text.
constexpr value_shower showers[] = {show_machine, show_type,   show_osabi,  show_number, show_bits,
                                    show_yes_no,  show_number, show_octal,  show_reading};
static_assert(std::size(showers) == value_shown_count);

// A field whose bytes are its text: shown as it stands, so that "000" and
// "0", the same value, read apart.
bool shown_as_stored(value_shown shown)
{
  return shown == value_shown::decimal_text || shown == value_shown::octal_text;
}

// A stored field's text, without its padding.
std::string field_text(const field_bytes &bytes)
{
  // The size is given because the bytes of a stored field have no terminating null character.
  std::string text(reinterpret_cast<const char *>(bytes.data.data()), bytes.size);
  // Cuts behind the last character that is not a space: in "644     " that is position 2, so
  // everything from 3 on goes. In a field of spaces alone nothing is found, npos + 1 wraps round
  // to 0, and the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

// Words a value, not the bytes it was read from: for a member header field holding "000" this
// gives "0". Where the stored text matters, show_change takes it from the bytes with field_text
// instead. The field must have a row in the table.
std::string value_text(field_id field, uint64_t value)
{
  return showers[static_cast<size_t>(field_row(field).shown)](field, value);
}

namespace {

// shown filled anew from change, its texts in the reports' words.
void show_change(const field_change &change, report_change &shown)
{
  // The caller passes the same report_change for one change after another, so each member is
  // either set or cleared here. A member added to report_change must be given a value on each path
  // too, or it would keep what the previous change left in it.
  bool stored = shown_as_stored(field_row(change.field).shown);
  shown.row = row_of(change.field);
  shown.old_value = change.old_value;
  shown.new_value = change.new_value;
  shown.old_text.clear();
  // Stored fields show their bytes before and after, so a change from "000" to "0" reads as a
  // change, though both values are 0.
  if (stored) {
    shown.old_text = field_text(change.before);
    shown.new_text = field_text(change.after);
  } else {
    // The new value is always known, but the old one is missing where the object lacks the field.
    // old_text then stays empty as cleared above, and change_text goes by old_value, not by the
    // empty text.
    shown.new_text = value_text(change.field, change.new_value);
    if (change.old_value)
      shown.old_text = value_text(change.field, *change.old_value);
  }
  // Offset and size belong together: a change with no place to write gets no offset and size 0.
  // The missing offset is kept apart from offset 0, which is a real position in a file.
  shown.offset = change.writable() ? std::optional<uint64_t>(change.place.offset) : std::nullopt;
  shown.size = change.writable() ? change.place.size : 0;
  shown.in_thin_archive = change.in_thin_archive;
  shown.partly_written = change.partly_written;
  // Filled only when a write stopped partway. What the file then holds may be a mixture of old and
  // new bytes that matches neither value, so a field that is not text is shown byte by byte in
  // hexadecimal rather than by a keyword.
  shown.held_text.clear();
  if (change.partly_written)
    shown.held_text = stored ? field_text(change.held) : hex_bytes(change.held);
}

}  // namespace

void visit_changed_fields(const object_outcome &outcome, change_visitor &visit)
{
  // One object serves the whole walk and is filled again for each change, which spares new strings
  // each time. A visitor that wants to keep a change after its call returns has to copy it.
  report_change shown;
  bool failed = outcome.verdict == object_verdict::failed;
  bool stack_listed = false;
  // Changes are visited in the order the outcome holds them, which is therefore the order of the
  // fields in a report line. A change without an old value is an absent field: it passes the test
  // for sameness below and is listed as absent.
  for (const field_change &change : outcome.changes) {
    // A failed object lists only what it left written.
    if (failed && !change.left_in_file())
      continue;
    // "000" is 0 as "0" is, but not the same bytes: a member header field
    // that changes so is listed.
    if (change.old_value && *change.old_value == change.new_value && change.before == change.after)
      continue;
    // Several flag bytes are one stack mark, placed at the first.
    if (change.field == stack_mark_field) {
      // The later flag bytes are dropped here, so one object has at most one execstack entry
      // however many bytes make up its mark.
      if (stack_listed)
        continue;
      // Set only after the two tests above have let the change through. A flag byte that already
      // was as wanted, or that a failed object did not leave written, thus does not use up the
      // single entry, and a later byte that did change is still listed.
      stack_listed = true;
    }
    show_change(change, shown);
    visit.change(shown);
  }
}

namespace {

// What to do instead where a field is absent and no mark can be added in
// place. A header's fields are never absent: the header was read.
std::string absent_advice(field_id field, uint64_t wanted)
{
  // The advice for a property depends on the bits wanted, and that for the stack mark on whether
  // an executable stack is wanted or not. The remaining parts give an empty text. The return after
  // the switch covers a value outside the enumeration, which the language allows an enum to hold.
  switch (field.part) {
  case field_part::program_property:
    return property_build_advice(static_cast<property_kind>(field.index), static_cast<uint32_t>(wanted));
  case field_part::stack_mark: return stack_mark_advice(wanted != 0);
  case field_part::elf_header:
  case field_part::member_header:
  case field_part::hardening: return {};
  }
  return {};
}

}  // namespace

std::string change_text(const report_change &change)
{
  const report_field_row &row = report_fields[change.row];
  std::string text = row.field;
  if (!change.old_value)
    return text + ' ' + row.absent + " absent, wanted " + change.new_text + "; " +
           absent_advice(row.id, change.new_value);
  // Both texts come ready from show_change: a mode stored as "100644" with two spaces of padding
  // gives "ar_mode 100644 -> 644".
  text += ' ' + change.old_text + " -> " + change.new_text;
  // The wanted value alone would mislead after a write that stopped partway, so the bytes now in
  // the file are added in quotes, which also keep an empty text visible.
  if (change.partly_written)
    text += ", cut short: the file holds '" + change.held_text + "'";
  return text;
}

}  // namespace hexquill
