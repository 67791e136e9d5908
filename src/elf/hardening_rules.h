// The hardening readings by name: one row per key of the JSON "hardening"
// object, in its order, with the value a bare --require NAME wants, the
// values it takes, what to do when an object falls short, and the names
// other checkers give the same rule. The readings' words and the judgement
// of a requirement are read from here.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "elf/hardening_reading.h"
#include "support/field_id.h"

namespace hexquill {

enum class hardening_key : unsigned char {
  relro,
  bindnow,
  pie,
  nx,
  canary,
  fortify_source,
  fortified,
  fortifiable,
  rpath,
  runpath,
  symbols,
  textrel,
  rwx,
};
inline constexpr size_t hardening_key_count = 13;

// Each reading is a field of the record's hardening part, in this order.
constexpr field_id field_of(hardening_key key)
{
  return {field_part::hardening, static_cast<unsigned char>(key)};
}

enum class value_kind : unsigned char {
  yes_no,   // yes or no
  relro,    // full, partial or no
  pie,      // yes, static-pie or no (dso and rel are other types)
  path,     // no, or the path as the dynamic string table holds it
  count,    // a count: read, not required
};

struct hardening_rule {
  hardening_key key;
  const char *name;     // the JSON key, and NAME of --require
  value_kind kind;
  const char *good;     // what a bare NAME wants; null: not a requirement
  const char *advice;   // what to do, after "; "
  const char *checker_ids;  // the equivalent rules of another checker, space-separated, or ""
  const char *package_tag;  // the package checker's tag, or ""
};
inline constexpr hardening_rule hardening_rules[hardening_key_count] = {
    {hardening_key::relro, "relro", value_kind::relro, "full", "link with -Wl,-z,relro,-z,now", "BA3010",
     "hardening-no-relro"},
    {hardening_key::bindnow, "bindnow", value_kind::yes_no, "yes", "link with -Wl,-z,now", "BA3011",
     "hardening-no-bindnow"},
    {hardening_key::pie, "pie", value_kind::pie, "yes", "build with -fPIE -pie", "BA3001", "hardening-no-pie"},
    {hardening_key::nx, "nx", value_kind::yes_no, "yes",
     "assemble with -Wa,--noexecstack and link with -Wl,-z,noexecstack", "BA3002 BA3006", ""},
    {hardening_key::canary, "canary", value_kind::yes_no, "yes", "build with -fstack-protector-strong", "BA3003",
     ""},
    {hardening_key::fortify_source, "fortify_source", value_kind::yes_no, "yes",
     "build with -D_FORTIFY_SOURCE=2 and optimisation (-O2)", "BA3030", "hardening-no-fortify-functions"},
    {hardening_key::fortified, "fortified", value_kind::count, nullptr, "", "", ""},
    {hardening_key::fortifiable, "fortify-able", value_kind::count, nullptr, "", "", ""},
    {hardening_key::rpath, "rpath", value_kind::path, "no",
     "link without -Wl,-rpath, or give the path at run time (LD_LIBRARY_PATH)", "", ""},
    {hardening_key::runpath, "runpath", value_kind::path, "no",
     "link without -Wl,-rpath, or give the path at run time (LD_LIBRARY_PATH)", "", ""},
    {hardening_key::symbols, "symbols", value_kind::yes_no, "no", "strip the object (strip --strip-all)", "", ""},
    {hardening_key::textrel, "textrel", value_kind::yes_no, "no", "build every object linked in with -fPIC or -fPIE",
     "", ""},
    {hardening_key::rwx, "rwx", value_kind::yes_no, "no",
     "link without -Wl,-N or -Wl,--omagic and without a linker script that puts code in a writable segment", "",
     ""},
};

const hardening_rule &rule_of(hardening_key key);
std::optional<hardening_key> find_hardening_key(std::string_view name);
// "relro, bindnow, ...": the names --require takes.
std::string requirable_names();

// The reading's word: "full", "yes", "static-pie", "n/a", "unknown", a
// count, a search path's text.
std::string reading_text(const hardening_reading &reading, hardening_key key);

// The reading as a number, and that number's word: the value of its enum,
// a count, or for a search path whether it is there (its text is not a
// number). The reports' table of fields shows a reading's value so.
uint64_t reading_value(const hardening_reading &reading, hardening_key key);
std::string reading_word(hardening_key key, uint64_t value);

// The wanted value as --require takes it ("" for the good one), or
// nothing when the key takes no such value.
std::optional<std::string> wanted_value(hardening_key key, std::string_view value);
// "full, partial or no": the values a key takes, for a message.
const char *wanted_values(hardening_key key);

// What an object comes to under one requirement.
enum class requirement_verdict : unsigned char { met, not_applicable, violated, unknown };
requirement_verdict judge(const hardening_reading &reading, hardening_key key, std::string_view wanted);

// What --require asked for: the wanted value of each key, or nothing.
using hardening_requirements = std::array<std::optional<std::string>, hardening_key_count>;

}  // namespace hexquill
