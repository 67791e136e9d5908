// Each reading's rule, in one place; the man page's HARDENING section
// says the same.
#include "elf/hardening.h"

#include "elf/dynamic_section.h"
#include "elf/symbol_scan.h"

namespace hexquill {

namespace {

reading yes_no(bool value)
{
  return value ? reading::yes : reading::no;
}

// Only these two types carry the loader's view that RELRO, PIE and the like are read from; for
// others, such as ET_REL, the dynamic section is never read.
bool linked(const elf_file_header &header)
{
  return header.e_type == ET_EXEC || header.e_type == ET_DYN;
}

// What the program headers and the dynamic section decide.
void from_dynamic(hardening_reading &out, const dynamic_facts &d, const elf_file_header &header)
{
  if (!linked(header)) {
    out.relro = relro_reading::not_applicable;
    out.bindnow = reading::not_applicable;
    out.textrel = reading::not_applicable;
    out.rwx = reading::not_applicable;
    out.rpath.present = reading::not_applicable;
    out.runpath.present = reading::not_applicable;
    out.pie = header.e_type == ET_REL ? pie_reading::rel : pie_reading::not_applicable;
    return;
  }
  // A static executable without either has nothing to protect.
  if (!d.relro_segment && !d.dynamic)
    out.relro = relro_reading::not_applicable;
  else
    out.relro = !d.relro_segment ? relro_reading::no : d.bind_now ? relro_reading::full : relro_reading::partial;
  // Immediate binding is a question for the dynamic linker, so an object without a dynamic section
  // gets n/a here, not no.
  out.bindnow = d.dynamic ? yes_no(d.bind_now) : reading::not_applicable;
  out.no_lazy_relocations = d.dynamic && !d.jmprel;
  // The interpreter is asked about before the flag: an ET_DYN object with both is yes, one with
  // the flag alone is static_pie, and one with neither is dso.
  if (header.e_type == ET_EXEC)
    out.pie = pie_reading::no;
  else
    out.pie = d.interpreter ? pie_reading::yes : d.pie_flag ? pie_reading::static_pie : pie_reading::dso;
  out.textrel = yes_no(d.textrel);
  out.rwx = yes_no(d.writable_executable);
  // By now the dynamic section was read without fault, so a path still unknown means no such entry
  // was found, which is a plain no.
  out.rpath = d.rpath.present == reading::unknown ? search_path{reading::no, {}} : d.rpath;
  out.runpath = d.runpath.present == reading::unknown ? search_path{reading::no, {}} : d.runpath;
}

// The ends are exclusive: with RELRO over 0x3000 to 0x4000, a part from 0x3fb8 to 0x4000 is inside
// and one from 0x4000 to 0x4028 is not.
bool inside(address_range part, const dynamic_facts &d)
{
  return part.start >= d.relro_start && part.end <= d.relro_end;
}

// Needs out.relro already settled by from_dynamic, since the GOT check at the end applies to a
// full claim only. Without either symbol table the verdicts are unknown, as an absent name then
// proves nothing.
void from_symbols(hardening_reading &out, const symbol_facts &s, const elf_file_header &header,
                  const dynamic_facts &d)
{
  out.symbols = yes_no(s.symtab);
  if (!s.symtab && !s.dynsym) {
    out.canary = reading::unknown;
    out.fortify_source = reading::unknown;
    return;
  }
  out.canary = yes_no(s.canary);
  out.fortified = s.fortified;
  out.fortifiable = s.fortifiable;
  // A static executable defines the C library's functions, checked or
  // not: only a checked one it holds tells.
  bool defined_counts = !s.dynsym && header.e_type != ET_REL;
  if (s.fortified != 0)
    out.fortify_source = reading::yes;
  else if (defined_counts)
    out.fortify_source = reading::unknown;
  else
    out.fortify_source = s.fortifiable != 0 ? reading::no : reading::not_applicable;
  if (out.relro == relro_reading::full)
    for (size_t k = 0; k < 2; ++k)
      if (s.got_found[k] && s.got[k].end > s.got[k].start && !inside(s.got[k], d))
        out.got_outside_relro = true;
}

}  // namespace

// Fills the result step by step, so a fault returns with the earlier readings kept and the later
// ones at their unknown defaults.
hardening_result read_hardening(property_source &tables, property_source &names, uint64_t size,
                                const elf_file_header &header, stack_reading stack)
{
  hardening_result result;
  hardening_reading &out = result.reading;
  out.nx = stack.reached ? yes_no(!stack.executable) : reading::not_applicable;
  // Stays at its defaults for an object that is not linked; from_dynamic returns before looking at
  // it then.
  dynamic_facts dynamic;
  if (linked(header)) {
    expected<dynamic_facts, hardening_fault> read = read_dynamic(tables, size, header);
    if (!read) {
      result.fault = read.error();
      return result;
    }
    dynamic = *read;
  }
  from_dynamic(out, dynamic, header);
  // Comes after from_dynamic because the last flag passed is the RELRO verdict just made.
  expected<symbol_facts, hardening_fault> symbols =
      scan_symbols(tables, names, size, header, {header.e_type == ET_REL, out.relro == relro_reading::full});
  if (!symbols) {
    result.fault = symbols.error();
    return result;
  }
  from_symbols(out, *symbols, header, dynamic);
  return result;
}

}  // namespace hexquill
