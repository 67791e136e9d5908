/*
 * Gives the report wording and rank of the rule behind each hardening reading that a requirement
 * can name. The table is constant data, fixed at build time. A compile-time walk over
 * hardening_rules proves that its rows match the judged readings there, in the same order and
 * number, so a change to either table that breaks the match stops the build. At run time a
 * reading's key is turned into a row index by a plain search, and the caller reads the row through
 * that index.
 */
#include "report/requirement_rules.h"

namespace hexquill {

// The header's extern declaration gives this array external linkage; without it a constexpr array
// would be private to this source. It is constexpr so that the check below can read it while
// compiling. A new row goes where its key stands among the judged entries of hardening_rules, and
// requirement_rule_count rises with it.
constexpr requirement_rule_row requirement_rules[requirement_rule_count] = {
    {hardening_key::relro, "HQ3001", "HardeningRelro", {"security", "6.0"},
     "The object's RELRO is short of the one required.",
     "RELRO: a PT_GNU_RELRO segment that the loader makes read-only after relocation (partial); with "
     "immediate binding (DT_BIND_NOW, DF_BIND_NOW or DF_1_NOW) the GOT is read-only too (full).",
     "Link with -Wl,-z,relro,-z,now."},
    {hardening_key::bindnow, "HQ3002", "HardeningBindNow", {"security", "5.0"},
     "The object does not bind its symbols immediately.",
     "Immediate binding (DT_BIND_NOW, DF_BIND_NOW in DT_FLAGS or DF_1_NOW in DT_FLAGS_1) resolves every "
     "symbol at load time, so that no writable lazy binding is left; an object without DT_JMPREL binds "
     "nothing lazily and meets the requirement.",
     "Link with -Wl,-z,now."},
    {hardening_key::pie, "HQ3003", "HardeningPie", {"security", "6.0"},
     "The executable is not position-independent.",
     "A position-independent executable (ET_DYN with PT_INTERP, or a static PIE marked DF_1_PIE) is loaded at "
     "a random address; an ET_EXEC is not. Shared libraries and relocatable objects are not judged.",
     "Build with -fPIE and link with -pie."},
    {hardening_key::nx, "HQ3004", "HardeningNx", {"security", "7.0"},
     "The object asks for an executable stack.",
     "The stack mark (PT_GNU_STACK, or .note.GNU-stack in a relocatable object), or the machine's meaning "
     "of its absence, asks for an executable stack: code written to the stack can run.",
     "Assemble with -Wa,--noexecstack and link with -Wl,-z,noexecstack once no code needs an executable "
     "stack."},
    {hardening_key::canary, "HQ3005", "HardeningStackProtector", {"security", "6.0"},
     "The object shows no stack protector.",
     "A stack protector's symbol (__stack_chk_fail, __stack_chk_guard or __intel_security_cookie; in a "
     "relocatable object an undefined __stack_chk_fail) is in neither symbol table. A function without "
     "arrays or address-taken locals gets no canary under -fstack-protector-strong.",
     "Build with -fstack-protector-strong."},
    {hardening_key::fortify_source, "HQ3006", "HardeningFortifySource", {"security", "5.0"},
     "The object calls functions that have checked forms, unchecked.",
     "FORTIFY: the object imports the C library's checked functions (__NAME_chk) where the compiler could "
     "check the sizes; it calls a function that has a checked form and imports none of them.",
     "Build with -D_FORTIFY_SOURCE=2 and optimisation (-O2)."},
    {hardening_key::rpath, "HQ3007", "HardeningRpath", {"security", "4.0"},
     "The object has a DT_RPATH other than the one required.",
     "DT_RPATH names directories searched for libraries before LD_LIBRARY_PATH; one that a user can write "
     "lets them replace a library.",
     "Link without -Wl,-rpath, or give the path at run time (LD_LIBRARY_PATH)."},
    {hardening_key::runpath, "HQ3008", "HardeningRunpath", {"security", "4.0"},
     "The object has a DT_RUNPATH other than the one required.",
     "DT_RUNPATH names directories searched for libraries after LD_LIBRARY_PATH; one that a user can write "
     "lets them replace a library.",
     "Link without -Wl,-rpath, or give the path at run time (LD_LIBRARY_PATH)."},
    {hardening_key::symbols, "HQ3009", "HardeningSymbols", {"security", "1.0"},
     "The object's symbol table is other than required.",
     "A .symtab section names every function and variable of the object, for a debugger or an attacker.",
     "Strip the object (strip --strip-all), or let the packaging's strip step do it."},
    {hardening_key::textrel, "HQ3010", "HardeningTextrel", {"security", "5.0"},
     "The object has text relocations.",
     "DT_TEXTREL or DF_TEXTREL: the loader must write into the object's code, which then cannot be shared "
     "or kept read-only.",
     "Build every object linked in with -fPIC (or -fPIE)."},
    {hardening_key::rwx, "HQ3011", "HardeningRwx", {"security", "7.0"},
     "The object has a segment both writable and executable.",
     "A PT_LOAD segment with PF_W and PF_X: what is written there can run.",
     "Link without -Wl,-N or -Wl,--omagic and without a linker script that puts code in a writable "
     "segment."},
};

namespace {

// Walks both tables together: row moves on only at a judged reading, so it may lag behind the
// position in hardening_rules. The first judged reading has to be relro, the second bindnow, and
// so on to rwx.
constexpr bool rows_follow_table()
{
  size_t row = 0;
  for (const hardening_rule &rule : hardening_rules) {
    // A reading with no good value can't be required, so it uses up no row.
    if (rule.good == nullptr)
      continue;
    // The bound comes first: reading past the array would not be a constant expression, so a
    // judged reading too many gives a plain false instead.
    if (row >= requirement_rule_count || requirement_rules[row].key != rule.key)
      return false;
    ++row;
  }
  // Catches rows left over at the end: with only ten judged readings, row would stop at 10, short
  // of 11.
  return row == requirement_rule_count;
}
static_assert(rows_follow_table());

}  // namespace

// Returns an index, not a row: relro gives 0 and rwx gives 10. Since 0 is a real row, absence
// needs the empty optional, and the caller must test for it before indexing.
std::optional<size_t> requirement_rule_of(hardening_key key)
{
  for (size_t row = 0; row < requirement_rule_count; ++row)
    if (requirement_rules[row].key == key)
      return row;
  return std::nullopt;
}

}  // namespace hexquill
