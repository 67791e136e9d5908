/*
 * Turns hardening readings into words and numbers, and judges them against what a user requires.
 * The rows of hardening_rules drive it, indexed by key, so their order must match the enum. A
 * requirement's name goes through find_hardening_key and its value through wanted_value; judge
 * then compares that value with the word reading_text gives. The spelling of the words is
 * therefore part of the logic: changing one here means changing it in wanted_value, judge and the
 * table too.
 */
#include "elf/hardening_rules.h"

namespace hexquill {

namespace {

// Lets rule_of index the table by key instead of searching it. A row added or moved out of enum
// order stops the build.
constexpr bool rows_follow_keys()
{
  for (size_t k = 0; k < hardening_key_count; ++k)
    if (static_cast<size_t>(hardening_rules[k].key) != k)
      return false;
  return true;
}
static_assert(rows_follow_keys());

// The return after the switch serves numbers that match no enumerator, which reading_word can
// produce by its cast.
const char *word(reading value)
{
  switch (value) {
  case reading::unknown: return "unknown";
  case reading::not_applicable: return "n/a";
  case reading::no: return "no";
  case reading::yes: return "yes";
  }
  return "unknown";
}

const char *relro_word(relro_reading value)
{
  switch (value) {
  case relro_reading::unknown: return "unknown";
  case relro_reading::not_applicable: return "n/a";
  case relro_reading::no: return "no";
  case relro_reading::partial: return "partial";
  case relro_reading::full: return "full";
  }
  return "unknown";
}

const char *pie_word(pie_reading value)
{
  switch (value) {
  case pie_reading::unknown: return "unknown";
  case pie_reading::not_applicable: return "n/a";
  case pie_reading::no: return "no";
  case pie_reading::yes: return "yes";
  case pie_reading::static_pie: return "static-pie";
  case pie_reading::dso: return "dso";
  case pie_reading::rel: return "rel";
  }
  return "unknown";
}

// The path's own text stands in for yes, so a requirement can name the exact path it wants.
std::string path_text(const search_path &path)
{
  return path.present == reading::yes ? path.value : word(path.present);
}

// Orders the words so that judge can accept more than was asked. Every other word ranks 0 along
// with no, so n/a and unknown have to be sorted out before the call.
int relro_rank(std::string_view value)
{
  return value == "full" ? 2 : value == "partial" ? 1 : 0;
}

}  // namespace

// The key is not checked against the table's size, so it must be a real enumerator, not a number
// cast from outside.
const hardening_rule &rule_of(hardening_key key)
{
  return hardening_rules[static_cast<size_t>(key)];
}

// Matches the exact spelling, case included. Rows with a null good value are passed over, so
// "fortified" finds nothing although it has a row.
std::optional<hardening_key> find_hardening_key(std::string_view name)
{
  for (const hardening_rule &rule : hardening_rules)
    if (rule.good != nullptr && name == rule.name)
      return rule.key;
  return std::nullopt;
}

std::string requirable_names()
{
  std::string names;
  for (const hardening_rule &rule : hardening_rules) {
    if (rule.good == nullptr)
      continue;
    // The separator goes before each name but the first, so skipped rows leave no stray comma.
    names += names.empty() ? "" : ", ";
    names += rule.name;
  }
  return names;
}

// The numbers are the enumerators' positions, so reordering an enum changes them: full RELRO is 4
// and partial is 3. Unlike reading_text, the two counts are given as they stand even when
// fortify_source is unknown.
uint64_t reading_value(const hardening_reading &r, hardening_key key)
{
  switch (key) {
  case hardening_key::relro: return static_cast<uint64_t>(r.relro);
  case hardening_key::bindnow: return static_cast<uint64_t>(r.bindnow);
  case hardening_key::pie: return static_cast<uint64_t>(r.pie);
  case hardening_key::nx: return static_cast<uint64_t>(r.nx);
  case hardening_key::canary: return static_cast<uint64_t>(r.canary);
  case hardening_key::fortify_source: return static_cast<uint64_t>(r.fortify_source);
  case hardening_key::fortified: return r.fortified;
  case hardening_key::fortifiable: return r.fortifiable;
  case hardening_key::rpath: return static_cast<uint64_t>(r.rpath.present);
  case hardening_key::runpath: return static_cast<uint64_t>(r.runpath.present);
  case hardening_key::symbols: return static_cast<uint64_t>(r.symbols);
  case hardening_key::textrel: return static_cast<uint64_t>(r.textrel);
  case hardening_key::rwx: return static_cast<uint64_t>(r.rwx);
  }
  return 0;
}

// The same number reads differently by kind: 4 is "full" for relro, "static-pie" for pie, "4" for
// a count and "unknown" for a yes-or-no key. A path that is there gives "yes", as its text is not
// in the number.
std::string reading_word(hardening_key key, uint64_t value)
{
  // Keeps the low eight bits, enough for the enums; a count has to use the whole value, or 256
  // would show as 0.
  auto code = static_cast<unsigned char>(value);
  switch (rule_of(key).kind) {
  case value_kind::relro: return relro_word(static_cast<relro_reading>(code));
  case value_kind::pie: return pie_word(static_cast<pie_reading>(code));
  case value_kind::count: return std::to_string(value);
  case value_kind::path:
  case value_kind::yes_no: return word(static_cast<reading>(code));
  }
  return "unknown";
}

std::string reading_text(const hardening_reading &r, hardening_key key)
{
  switch (key) {
  case hardening_key::relro: return relro_word(r.relro);
  case hardening_key::bindnow: return word(r.bindnow);
  case hardening_key::pie: return pie_word(r.pie);
  case hardening_key::nx: return word(r.nx);
  case hardening_key::canary: return word(r.canary);
  case hardening_key::fortify_source: return word(r.fortify_source);
  // Counts of a table that could not be looked in are as unknown as the verdict.
  case hardening_key::fortified:
    return r.fortify_source == reading::unknown ? "unknown" : std::to_string(r.fortified);
  case hardening_key::fortifiable:
    return r.fortify_source == reading::unknown ? "unknown" : std::to_string(r.fortifiable);
  case hardening_key::rpath: return path_text(r.rpath);
  case hardening_key::runpath: return path_text(r.runpath);
  case hardening_key::symbols: return word(r.symbols);
  case hardening_key::textrel: return word(r.textrel);
  case hardening_key::rwx: return word(r.rwx);
  }
  return "unknown";
}

const char *wanted_values(hardening_key key)
{
  switch (rule_of(key).kind) {
  case value_kind::relro: return "full, partial or no";
  case value_kind::pie: return "yes, static-pie or no";
  case value_kind::path: return "no or a path";
  case value_kind::yes_no:
  case value_kind::count: return "yes or no";
  }
  return "yes or no";
}

// Checks the value once, up front, since judge takes whatever text it is given. For relro, ""
// gives "full", "partial" gives itself and "yes" gives nothing; for pie, "dso" is refused although
// it is a word a reading can have.
std::optional<std::string> wanted_value(hardening_key key, std::string_view value)
{
  const hardening_rule &rule = rule_of(key);
  // Counts leave here, before the empty value is looked at, because there is no good value to
  // build a string from.
  if (rule.good == nullptr)
    return std::nullopt;
  if (value.empty())
    return std::string(rule.good);
  bool valid = false;
  switch (rule.kind) {
  case value_kind::relro: valid = value == "full" || value == "partial" || value == "no"; break;
  case value_kind::pie: valid = value == "yes" || value == "static-pie" || value == "no"; break;
  // Any text may be a search path, so there is nothing to refuse.
  case value_kind::path: valid = true; break;
  case value_kind::yes_no: valid = value == "yes" || value == "no"; break;
  case value_kind::count: valid = false; break;
  }
  if (!valid)
    return std::nullopt;
  return std::string(value);
}

// Expects wanted as wanted_value returned it, with an empty value already replaced by the good
// one.
requirement_verdict judge(const hardening_reading &reading, hardening_key key, std::string_view wanted)
{
  std::string has = reading_text(reading, key);
  // These two words are settled before any comparison; otherwise relro_rank would count them as no
  // and report a violation for an object that was never judged.
  if (has == "n/a")
    return requirement_verdict::not_applicable;
  if (has == "unknown")
    return requirement_verdict::unknown;
  bool met = has == wanted;
  switch (key) {
  case hardening_key::relro:
    // At least as much as wanted will do: full (2) meets partial (1), partial does not meet full,
    // and a wanted no is met by all three.
    met = relro_rank(has) >= relro_rank(wanted);
    break;
  case hardening_key::pie:
    // A shared library or a relocatable object is no program to be a PIE.
    if (has == "dso" || has == "rel")
      return requirement_verdict::not_applicable;
    // One way only: static-pie satisfies a wanted yes, but a plain yes does not satisfy a wanted
    // static-pie.
    met = met || (wanted == "yes" && has == "static-pie");
    break;
  case hardening_key::bindnow:
    // Nothing to bind lazily is as good as binding now.
    met = met || (wanted == "yes" && reading.no_lazy_relocations);
    break;
  default: break;
  }
  return met ? requirement_verdict::met : requirement_verdict::violated;
}

}  // namespace hexquill
