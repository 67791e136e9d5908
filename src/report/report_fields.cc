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

constexpr report_field_row report_fields[report_field_count] = {
    {field_id::e_machine, "e_machine", "HQ1001", "ElfMachine", "warning", header_rank,
     "The ELF header's machine differs from the one wanted.",
     "e_machine, a field of the ELF header, names the machine the object is for.",
     "Rebuild the object for the machine wanted. Only where the code is right for that machine and the header "
     "alone is wrong, run hexquill --output-mach MACHINE on the file, without --check, to write the machine "
     "wanted in place."},
    {field_id::e_type, "e_type", "HQ1002", "ElfType", "warning", header_rank,
     "The ELF header's type differs from the one wanted.",
     "e_type, a field of the ELF header, says whether the object is relocatable, an executable or a shared "
     "object.",
     "Rebuild or relink the object as the type wanted. Only where the header alone is wrong, run hexquill "
     "--output-type TYPE on the file, without --check, to write the type wanted in place."},
    {field_id::ei_osabi, "EI_OSABI", "HQ1003", "ElfOsabi", "warning", header_rank,
     "The ELF header's OS/ABI differs from the one wanted.",
     "EI_OSABI, a byte of the ELF header's identification, names the operating system and ABI the object is "
     "for.",
     "Rebuild the object for the OS/ABI wanted. Only where the code is right for it and the header alone is "
     "wrong, run hexquill --output-osabi OSABI on the file, without --check, to write the OS/ABI wanted in "
     "place."},
    {field_id::ei_abiversion, "EI_ABIVERSION", "HQ1004", "ElfAbiVersion", "warning", header_rank,
     "The ELF header's ABI version differs from the one wanted.",
     "EI_ABIVERSION, a byte of the ELF header's identification, is the version of the ABI the object is for.",
     "Rebuild the object for the ABI version wanted. Only where the code is right for it and the header "
     "alone is wrong, run hexquill --output-abiversion N on the file, without --check, to write the ABI "
     "version wanted in place."},
    {field_id::x86_feature_1, "x86 feature", "HQ1005", "X86Feature", "warning", {"security", "6.0"},
     "The x86 feature property's bits differ from the ones wanted.",
     "The x86 feature-1 AND property of the GNU property note marks the control-flow protection "
     "(IBT, SHSTK) and address masking (LAM) the object was built for.",
     "Rebuild with the protection: -fcf-protection=full gives IBT and SHSTK. Mark in place (hexquill --mark "
     "NAME, without --check) only when every object linked into the file was built with that protection, as "
     "with a prebuilt object from a toolchain that did not record the note: a mark on code without it makes "
     "this check pass wrongly. hexquill --unmark NAME clears a bit in place; an object without the property "
     "must be rebuilt."},
    {field_id::x86_isa_needed, "x86 ISA needed", "HQ1006", "X86IsaNeeded", "warning", {"portability", "2.0"},
     "The x86 ISA needed property's bits differ from the ones wanted.",
     "The x86 ISA needed property of the GNU property note names the x86-64 micro-architecture levels "
     "the object needs.",
     "Rebuild for the levels wanted: -mneeded with -march=LEVEL records the levels the code uses, and the "
     "linker's -z x86-64-vN asks for one. Only where the code is known to run at the level wanted, run "
     "hexquill --mark NAME or --unmark NAME (x86-64-v2, ...) on the file, without --check, to set or clear "
     "the bit in place; an object without the property must be rebuilt."},
    {field_id::aarch64_feature_1, "aarch64 feature", "HQ1007", "Aarch64Feature", "warning", {"security", "6.0"},
     "The AArch64 feature property's bits differ from the ones wanted.",
     "The AArch64 feature-1 AND property of the GNU property note marks branch target identification "
     "(BTI) and pointer authentication (PAC).",
     "Rebuild with the protection: -mbranch-protection=standard gives BTI and PAC. Mark in place (hexquill "
     "--mark NAME, without --check) only when every object linked into the file was built with that "
     "protection, as with a prebuilt object from a toolchain that did not record the note: a mark on code "
     "without it makes this check pass wrongly. hexquill --unmark NAME clears a bit in place; an object "
     "without the property must be rebuilt."},
    {field_id::execstack, "execstack", "HQ1008", "ExecutableStack", "warning", {"security", "7.0"},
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
    {field_id::ar_date, "ar_date", "HQ1009", "ArchiveMemberDate", "note", {"reproducibility", "1.0"},
     "An archive member header's date is not 0.",
     "ar_date, the 12 bytes at offset 16 of an archive member header, holds when the member was stored; "
     "an archiver's deterministic mode (ar D) writes 0, so that the same members give the same archive.",
     "Build the archive with the archiver's deterministic mode (ar D, llvm-ar D). Where it was built "
     "without, run hexquill --deterministic on it, without --check, to set every member header's date, "
     "owner, group and mode in place as ar D writes them."},
    {field_id::ar_uid, "ar_uid", "HQ1010", "ArchiveMemberOwner", "note", {"reproducibility", "1.0"},
     "An archive member header's owner is not 0.",
     "ar_uid, the 6 bytes at offset 28 of an archive member header, holds the user who stored the member; "
     "an archiver's deterministic mode (ar D) writes 0.",
     "Build the archive with the archiver's deterministic mode (ar D, llvm-ar D). Where it was built "
     "without, run hexquill --deterministic on it, without --check, to set every member header's date, "
     "owner, group and mode in place as ar D writes them."},
    {field_id::ar_gid, "ar_gid", "HQ1011", "ArchiveMemberGroup", "note", {"reproducibility", "1.0"},
     "An archive member header's group is not 0.",
     "ar_gid, the 6 bytes at offset 34 of an archive member header, holds the group of the stored member; "
     "an archiver's deterministic mode (ar D) writes 0.",
     "Build the archive with the archiver's deterministic mode (ar D, llvm-ar D). Where it was built "
     "without, run hexquill --deterministic on it, without --check, to set every member header's date, "
     "owner, group and mode in place as ar D writes them."},
    {field_id::ar_mode, "ar_mode", "HQ1012", "ArchiveMemberMode", "note", {"reproducibility", "1.0"},
     "An archive member header's mode is not the deterministic one.",
     "ar_mode, the 8 bytes at offset 40 of an archive member header, holds the stored member's mode in "
     "octal; an archiver's deterministic mode (ar D) writes 644, and 0 for the symbol index.",
     "Build the archive with the archiver's deterministic mode (ar D, llvm-ar D). Where it was built "
     "without, run hexquill --deterministic on it, without --check, to set every member header's date, "
     "owner, group and mode in place as ar D writes them."},
};

const report_field_row failure_row = {
    field_id::e_machine, "failure", "HQ2001", "Failure", "error", {"correctness", "5.0"},
    "The object could not be read or edited.",
    "The tool reported an error for this object or file: it is damaged, not what the options ask "
    "for, or could not be read or written. When a write failed after others had succeeded, the "
    "message lists the fields written before it, which the file now holds.",
    "Read the message, rebuild or repair the file, or pass --ignore-unmatched to pass over objects "
    "that do not match; then run hexquill again."};

// One row per field, in the order of the field list.
constexpr bool rows_follow_fields()
{
  for (size_t row = 0; row < report_field_count; ++row)
    if (static_cast<size_t>(report_fields[row].id) != row)
      return false;
  return true;
}
static_assert(rows_follow_fields());

// The property rows follow the property table, so that a new property
// cannot miss its row.
constexpr bool property_rows_follow_table()
{
  for (size_t k = 0; k < property_kind_count; ++k)
    if (std::string_view(report_fields[header_field_count + k].field) != property_table[k].label)
      return false;
  return true;
}
static_assert(property_rows_follow_table());

namespace {

const char *yes_no(bool value)
{
  return value ? "yes" : "no";
}

std::string keyword_or_number(const char *keyword, uint32_t value)
{
  return keyword != nullptr ? std::string(keyword) : std::to_string(value);
}

}  // namespace

std::string value_text(field_id field, uint64_t value)
{
  auto narrow = static_cast<uint32_t>(value);
  switch (field) {
  case field_id::e_machine: return keyword_or_number(machine_keyword(narrow), narrow);
  case field_id::e_type: return keyword_or_number(type_keyword(narrow), narrow);
  case field_id::ei_osabi: return keyword_or_number(osabi_report_name(narrow), narrow);
  case field_id::x86_feature_1:
  case field_id::x86_isa_needed:
  case field_id::aarch64_feature_1:
    return property_mask_text(
        static_cast<property_kind>(static_cast<size_t>(field) - static_cast<size_t>(field_id::x86_feature_1)), narrow);
  case field_id::execstack: return yes_no(value != 0);
  case field_id::ar_mode: {
    std::string digits;
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + value % 8));
      value /= 8;
    } while (value != 0);
    return digits;
  }
  default: return std::to_string(value);
  }
}

namespace {

bool is_member_header_field(field_id field)
{
  return field == field_id::ar_date || field == field_id::ar_uid || field == field_id::ar_gid ||
         field == field_id::ar_mode;
}

// Bytes as "3e 00".
std::string hex_bytes(const field_bytes &bytes)
{
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t k = 0; k < bytes.size; ++k) {
    text += k == 0 ? "" : " ";
    text += digits[bytes.data[k] >> 4];
    text += digits[bytes.data[k] & 15];
  }
  return text;
}

// A member header field as it stands, without its padding.
std::string field_text(const field_bytes &bytes)
{
  std::string text(reinterpret_cast<const char *>(bytes.data.data()), bytes.size);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

void visit_changed_fields(const object_outcome &outcome, change_visitor &visit)
{
  report_change shown;
  bool failed = outcome.verdict == object_verdict::failed;
  bool stack_listed = false;
  for (const field_change &change : outcome.changes) {
    // A failed object lists only what it left written.
    if (failed && !change.left_in_file())
      continue;
    // "000" is 0 as "0" is, but not the same bytes: a member header field
    // that changes so is listed.
    if (change.old_value && *change.old_value == change.new_value && change.before == change.after)
      continue;
    // Several flag bytes are one stack mark, placed at the first.
    if (change.field == field_id::execstack) {
      if (stack_listed)
        continue;
      stack_listed = true;
    }
    shown.row = static_cast<size_t>(change.field);
    shown.old_value = change.old_value;
    shown.new_value = change.new_value;
    shown.old_text.clear();
    shown.new_text = value_text(change.field, change.new_value);
    shown.offset = std::nullopt;
    shown.size = 0;
    if (change.old_value)
      shown.old_text = value_text(change.field, *change.old_value);
    if (is_member_header_field(change.field)) {
      shown.old_text = field_text(change.before);
      shown.new_text = field_text(change.after);
    }
    if (change.writable()) {
      shown.offset = change.place.offset;
      shown.size = change.place.size;
    }
    shown.in_thin_archive = change.in_thin_archive;
    shown.partly_written = change.partly_written;
    shown.held_text.clear();
    if (change.partly_written)
      shown.held_text = is_member_header_field(change.field) ? field_text(change.held) : hex_bytes(change.held);
    visit.change(shown);
  }
}

std::string change_text(const report_change &change)
{
  std::string text = report_fields[change.row].field;
  if (!change.old_value) {
    text += std::string(" ") + report_fields[change.row].absent + " absent, wanted " + change.new_text;
    // No mark can be added in place: what to do instead.
    if (change.row == stack_field_row)
      text += std::string("; ") + stack_mark_advice(change.new_value != 0);
    else
      text += "; " + property_build_advice(static_cast<property_kind>(change.row - header_field_count),
                                           static_cast<uint32_t>(change.new_value));
    return text;
  }
  text += ' ' + change.old_text + " -> " + change.new_text;
  if (change.partly_written)
    text += ", cut short: the file holds '" + change.held_text + "'";
  return text;
}

}  // namespace hexquill
