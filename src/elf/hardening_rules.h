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

#include "elf/hardening.h"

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
extern const hardening_rule hardening_rules[hardening_key_count];

const hardening_rule &rule_of(hardening_key key);
std::optional<hardening_key> find_hardening_key(std::string_view name);
// "relro, bindnow, ...": the names --require takes.
std::string requirable_names();

// The reading's word: "full", "yes", "static-pie", "n/a", "unknown", a
// count, a search path's text.
std::string reading_text(const hardening_reading &reading, hardening_key key);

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
