// Randomised runs of the built tool over real objects of several machines
// and byte orders, executables with and without the x86 feature property,
// archives (regular, thin, thin into regular) and damaged copies of them,
// with random option combinations. Each case checks the promises that hold
// on any input: the run ends; the status is 1 exactly when a message other
// than the "Not an i386 nor x86-64" note was printed; no file changes size;
// only requested header fields of the objects (and a feature mask of a
// plain executable) change, to the requested values; an object whose header
// edit failed is untouched; a second identical run changes nothing.
//
// Deterministic: the seed comes from HQ_PROPERTY_SEED (default below) and
// a failure names the seed and the case, e.g.
//   HQ_PROPERTY_SEED=12345 HQ_PROPERTY_CASE=17 ./property_test
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "elf_image.h"
#include "harness.h"

using namespace hqtest;

namespace {

constexpr uint64_t default_seed = 20261213;
constexpr int case_count = 100;

struct keyword {
  const char *text;
  int value;
};
const keyword machines[] = {{"i386", 3}, {"iamcu", 6}, {"l1om", 180}, {"k1om", 181},
                            {"x86_64", 62}, {"x86-64", 62}, {"none", 0}};
const keyword types[] = {{"rel", 1}, {"exec", 2}, {"dyn", 3}, {"none", 0}};
const keyword osabis[] = {{"none", 0}, {"HPUX", 1}, {"Linux", 3}, {"OVU", 3}, {"Solaris", 6}, {"FreeBSD", 9},
                          {"OpenBSD", 12}, {"FenixOS", 16}};
const keyword features[] = {{"ibt", 1}, {"shstk", 2}, {"lam_u48", 4}, {"lam_u57", 8}};
const char *const targets[] = {"x86_64-linux-gnu", "i386-linux-gnu", "powerpc64-linux-gnu",
                               "s390x-linux-gnu", "powerpc-linux-gnu", "aarch64-linux-gnu"};

// Executables for the feature update, built once: with the property
// (x86-64 and i386) and without it.
struct executables {
  scratch_dir dir;
  std::vector<std::string> paths;
};

const executables &sample_executables()
{
  static executables *e = [] {
    auto *made = new executables;
    write_text(made->dir / "s.c", "void _start(void) { for (;;) ; }\n");
    const char *common = " -O1 -nostdlib -static -fuse-ld=lld -Wl,-e,_start -Wl,--build-id=none ";
    const char *cet = " -fcf-protection=full -Wl,-z,force-ibt -Wl,-z,shstk ";
    struct {
      const char *name, *target, *flags;
    } builds[] = {{"cet64", "x86_64-linux-gnu", cet}, {"cet32", "i386-linux-gnu", cet},
                  {"plain64", "x86_64-linux-gnu", ""}};
    for (auto &b : builds) {
      std::string out = made->dir / b.name;
      if (!shell(std::string("clang --target=") + b.target + common + b.flags + "'" + (made->dir / "s.c") +
                 "' -o '" + out + "'"))
        abort();
      made->paths.push_back(out);
    }
    return made;
  }();
  return *e;
}

// One object inside one file: where its ELF header starts and the name the
// tool uses for it in messages.
struct object {
  std::string file;
  size_t offset;
  std::string name;    // display name
  std::string member;  // name inside its archive, if any
  bool plain = false;  // a file argument of its own
};

struct file_record {
  bytes original;
  bool plain_executable = false;  // the feature mask may change here
};

struct request {
  std::vector<std::string> args;
  bool valid = true;  // every option value is one the tool accepts
  int out_machine = -1, out_type = -1, out_osabi = -1, out_abiversion = -1;
  unsigned enable = 0, disable = 0;
  bool any_change() const
  {
    return out_machine != -1 || out_type != -1 || out_osabi != -1 || out_abiversion != -1 || enable != 0 ||
           disable != 0;
  }
};

class generator {
public:
  explicit generator(uint64_t seed) : rng_(seed) {}
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
  template <typename T, size_t N>
  const T &pick(const T (&table)[N])
  {
    return table[below(N)];
  }

private:
  std::mt19937_64 rng_;
};

request random_request(generator &g)
{
  request r;
  auto option = [&](const char *name, const std::string &value) {
    if (g.chance(50)) {
      r.args.push_back(std::string("--") + name);
      r.args.push_back(value);
    } else {
      r.args.push_back(std::string("--") + name + "=" + value);
    }
  };
  if (g.chance(30)) {
    const keyword &k = g.pick(machines);
    option("output-mach", k.text);
    r.out_machine = k.value;
  }
  if (g.chance(30)) {
    const keyword &k = g.pick(types);
    option("output-type", k.text);
    r.out_type = k.value;
  }
  if (g.chance(45)) {
    const keyword &k = g.pick(osabis);
    option("output-osabi", k.text);
    r.out_osabi = k.value;
  }
  if (g.chance(25)) {
    r.out_abiversion = static_cast<int>(g.below(256));
    char hex[8];
    snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(r.out_abiversion));
    option("output-abiversion", g.chance(50) ? std::to_string(r.out_abiversion) : std::string(hex));
  }
  for (int round = 0; round < 2; ++round) {
    if (g.chance(30)) {
      const keyword &k = g.pick(features);
      bool enable = g.chance(50);
      option(enable ? "enable-x86-feature" : "disable-x86-feature", k.text);
      (enable ? r.enable : r.disable) |= k.value;
      (enable ? r.disable : r.enable) &= ~static_cast<unsigned>(k.value);
    }
  }
  if (g.chance(15))
    option("input-mach", g.pick(machines).text);
  if (g.chance(15))
    option("input-type", g.pick(types).text);
  if (g.chance(10))
    option("input-osabi", g.pick(osabis).text);
  if (g.chance(5)) {
    option("output-osabi", "Plan9");
    r.valid = false;
  }
  if (g.chance(5)) {
    option("output-abiversion", "256");
    r.valid = false;
  }
  return r;
}

// The members of a regular archive as the archiver wrote them: each name
// (long names looked up in the long-name table) and where its data starts.
std::vector<std::pair<std::string, size_t>> archive_members(const bytes &a)
{
  std::vector<std::pair<std::string, size_t>> members;
  std::string table;
  size_t at = 8;
  while (at + 60 <= a.size()) {
    std::string field(a.begin() + static_cast<long>(at), a.begin() + static_cast<long>(at) + 16);
    std::string size_text(a.begin() + static_cast<long>(at) + 48, a.begin() + static_cast<long>(at) + 58);
    size_t size = std::strtoul(size_text.c_str(), nullptr, 10);
    size_t data = at + 60;
    if (field.compare(0, 3, "// ") == 0 && data + size <= a.size()) {
      table.assign(a.begin() + static_cast<long>(data), a.begin() + static_cast<long>(data + size));
    } else if (field[0] != '/') {
      members.emplace_back(field.substr(0, field.find('/')), data);
    } else if (field[1] >= '0' && field[1] <= '9') {
      std::string entry = table.substr(std::min(table.size(), size_t(std::strtoul(field.c_str() + 1, nullptr, 10))));
      members.emplace_back(entry.substr(0, entry.find_first_of("/\n")), data);
    }
    at = data + size + (size & 1);
  }
  return members;
}

uint32_t read32(const bytes &b, size_t at, bool big)
{
  return static_cast<uint32_t>(hqtest::word_at(b, at, 4, big));
}

// Offsets of the mask of the first x86 feature-1 AND property: the 8-byte
// property header in the file's byte order, then the mask.
std::vector<size_t> mask_offsets(const bytes &b)
{
  std::vector<size_t> found;
  for (size_t i = 0; i + 12 <= b.size(); ++i)
    if (read32(b, i, false) == 0xc0000002 && read32(b, i + 4, false) == 4)
      found.push_back(i + 8);
  return found;
}

struct test_case {
  std::map<std::string, file_record> files;
  std::vector<object> objects;
  std::vector<std::string> arguments;  // file arguments, in order
};

class case_builder {
public:
  case_builder(generator &g, const scratch_dir &dir, test_case &c) : g_(g), dir_(dir), c_(c) {}

  std::string new_object(const std::string &stem)
  {
    std::string name = stem + std::to_string(counter_++) + ".o";
    copy_file(sample_object(g_.pick(targets)), dir_ / name);
    return name;
  }

  void add_plain_object()
  {
    std::string name = new_object("obj");
    c_.objects.push_back({name, 0, name, "", true});
    c_.arguments.push_back(name);
  }

  void add_executable()
  {
    const std::vector<std::string> &paths = sample_executables().paths;
    std::string name = "exe" + std::to_string(counter_++);
    copy_file(paths[g_.below(paths.size())], dir_ / name);
    c_.objects.push_back({name, 0, name, "", true});
    c_.arguments.push_back(name);
    c_.files[name].plain_executable = true;
  }

  void add_regular_archive(bool as_argument, std::string *name_out = nullptr)
  {
    std::string name = "lib" + std::to_string(counter_++) + ".a";
    std::string members;
    size_t count = 1 + g_.below(3);
    for (size_t i = 0; i < count; ++i) {
      // Long member names land in the long-name table.
      std::string member = new_object(g_.chance(30) ? "a_rather_long_member_name_" : "m");
      members += " " + member;
    }
    if (g_.chance(20)) {
      write_text(dir_ / "notes.txt", "not an object\n");
      members += " notes.txt";
    }
    ASSERT_TRUE(shell("cd '" + dir_.path() + "' && ar rc" + (g_.chance(30) ? "S " : " ") + name + members));
    bytes archive = read_file(dir_ / name);
    for (auto &[member, offset] : archive_members(archive))
      if (offset + 4 <= archive.size() && memcmp(archive.data() + offset, "\x7f" "ELF", 4) == 0)
        c_.objects.push_back({name, offset, name + "(" + member + ")", member});
    if (as_argument)
      c_.arguments.push_back(name);
    if (name_out != nullptr)
      *name_out = name;
  }

  void add_thin_archive()
  {
    std::string name = "thin" + std::to_string(counter_++) + ".a";
    std::string members;
    size_t count = 1 + g_.below(3);
    for (size_t i = 0; i < count; ++i) {
      std::string member = new_object("t");
      members += " " + member;
      c_.objects.push_back({member, 0, name + "[" + member + "]", member});
    }
    ASSERT_TRUE(shell("cd '" + dir_.path() + "' && ar rcT " + name + members));
    c_.arguments.push_back(name);
  }

  void add_thin_into_regular()
  {
    std::string regular;
    add_regular_archive(false, &regular);
    std::string name = "nest" + std::to_string(counter_++) + ".a";
    ASSERT_TRUE(shell("cd '" + dir_.path() + "' && ar rcT " + name + " " + regular));
    for (object &o : c_.objects)
      if (o.file == regular)
        o.name = name + "[" + regular + "(" + o.member + ")]";
    c_.arguments.push_back(name);
  }

  void add_text_file()
  {
    std::string name = "text" + std::to_string(counter_++);
    write_text(dir_ / name, g_.chance(50) ? "!<arch>\nshort" : "plain text, not ELF\n");
    c_.arguments.push_back(name);
  }

private:
  generator &g_;
  const scratch_dir &dir_;
  test_case &c_;
  int counter_ = 0;
};

// Damage: cut a file short, or flip a byte in an ELF header field, an ar
// member header or a note.
// Returns the damaged file's name.
std::string damage(generator &g, const scratch_dir &dir, const test_case &c)
{
  std::vector<std::string> names;
  for (const auto &[name, record] : c.files)
    names.push_back(name);
  const std::string &victim = names[g.below(names.size())];
  bytes data = read_file(dir / victim);
  if (data.empty())
    return victim;
  switch (g.below(4)) {
  case 0:
    data.resize(g.below(data.size()));
    break;
  case 1: {
    static const size_t fields[] = {4, 5, 6, 7, 8, 16, 17, 18, 19, 0};
    std::vector<size_t> starts;
    for (const object &o : c.objects)
      if (o.file == victim)
        starts.push_back(o.offset);
    size_t at = (starts.empty() ? 0 : starts[g.below(starts.size())]) + g.pick(fields);
    if (at < data.size())
      data[at] ^= static_cast<unsigned char>(1 + g.below(255));
    break;
  }
  case 2:
    // Headers of archive members: names, sizes, terminators.
    if (data.size() > 68) {
      static const char digits[] = "0123456789-  `/";
      data[8 + g.below(60)] = static_cast<unsigned char>(g.pick(digits));
    }
    break;
  default: {
    std::vector<size_t> masks = mask_offsets(data);
    size_t around = masks.empty() ? g.below(data.size()) : masks[0];
    size_t at = around >= 24 ? around - 24 + g.below(32) : g.below(data.size());
    if (at < data.size())
      data[at] ^= static_cast<unsigned char>(1 + g.below(255));
    break;
  }
  }
  write_file(dir / victim, data);
  return victim;
}

std::vector<std::string> lines_of(const std::string &text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool is_header_failure(const std::string &line, const std::string &name)
{
  std::string prefix = tool_error(name + ": ");
  if (line.compare(0, prefix.size(), prefix) != 0)
    return false;
  std::string rest = line.substr(prefix.size());
  for (const char *m : {"Failed to read ELF header", "Unsupported EI_VERSION", "Unmatched ",
                        "Failed to seek to ELF header", "Failed to update ELF header"})
    if (rest.compare(0, strlen(m), m) == 0)
      return true;
  return false;
}

void check_field(const bytes &after, size_t at, size_t width, int wanted, bool big, const std::string &where)
{
  auto value = static_cast<uint32_t>(hqtest::word_at(after, at, static_cast<unsigned>(width), big));
  EXPECT_EQ(value, static_cast<uint32_t>(wanted) & (width == 1 ? 0xff : 0xffff)) << where << " offset " << at;
}

// What the generated cases exercised, so that a generator gone blind shows.
struct {
  int headers_changed = 0;
  int masks_changed = 0;
  int failed = 0;
  int failed_objects_checked = 0;
} tally;

void run_case(uint64_t seed, int number)
{
  SCOPED_TRACE("replay with HQ_PROPERTY_SEED=" + std::to_string(seed) + " HQ_PROPERTY_CASE=" + std::to_string(number));
  generator g(seed * 1000003 + static_cast<uint64_t>(number));
  scratch_dir dir;
  test_case c;
  case_builder build(g, dir, c);
  size_t file_count = 1 + g.below(4);
  for (size_t i = 0; i < file_count; ++i) {
    switch (g.below(8)) {
    case 0:
    case 1:
      build.add_plain_object();
      break;
    case 2:
    case 3:
      build.add_executable();
      break;
    case 4:
      build.add_regular_archive(true);
      break;
    case 5:
      build.add_thin_archive();
      break;
    case 6:
      build.add_thin_into_regular();
      break;
    default:
      build.add_text_file();
      break;
    }
  }
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  std::string listing;
  ASSERT_TRUE(shell("cd '" + dir.path() + "' && ls", &listing));
  for (const std::string &name : lines_of(listing))
    c.files[name];
  // A damaged archive may name one member twice, or another one: its
  // messages then no longer tell which object failed.
  bool names_reliable = true;
  std::string victim;
  if (g.chance(40)) {
    victim = damage(g, dir, c);
    names_reliable = victim.size() < 2 || victim.compare(victim.size() - 2, 2, ".a") != 0;
  }
  for (auto &[name, record] : c.files)
    record.original = read_file(dir / name);

  request r = random_request(g);
  std::vector<std::string> args = r.args;
  args.insert(args.end(), c.arguments.begin(), c.arguments.end());
  std::string shown;
  for (const std::string &a : args)
    shown += " " + a;
  SCOPED_TRACE("hexquill" + shown);

  run_options in_dir;
  in_dir.cwd = dir.path();
  run_result first = run_tool(args, in_dir);

  // The status says whether anything failed; the one note that comes with
  // success is not a failure.
  bool failure_reported = false;
  for (const std::string &line : lines_of(first.err))
    if (line.find(": Not an i386 nor x86-64 ELF file") == std::string::npos)
      failure_reported = true;
  ASSERT_TRUE(first.status == 0 || first.status == 1) << first.err;
  EXPECT_EQ(first.status == 1, failure_reported) << first.err;
  EXPECT_EQ(first.out, "");
  if (!r.valid || !r.any_change()) {
    EXPECT_EQ(first.status, 1);
  }
  tally.failed += first.status;

  std::map<std::string, bytes> after;
  for (const auto &[name, record] : c.files) {
    after[name] = read_file(dir / name);
    ASSERT_EQ(after[name].size(), record.original.size()) << name << " changed its size";
  }

  // Which bytes may differ: the requested fields of every object's header,
  // and the mask of a plain executable when a feature change was asked.
  std::map<std::string, std::set<size_t>> allowed;
  bool edits_allowed = r.valid && r.any_change();
  for (const object &o : c.objects) {
    const bytes &before = c.files[o.file].original;
    const bytes &now = after[o.file];
    if (!edits_allowed || o.offset + 20 > before.size())
      continue;
    bool big = before[o.offset + 5] == 2;
    bool changed = false;
    for (size_t i = 0; i < 20; ++i)
      changed |= before[o.offset + i] != now[o.offset + i];
    if (changed) {
      ++tally.headers_changed;
      if (r.out_osabi != -1)
        check_field(now, o.offset + 7, 1, r.out_osabi, big, o.name);
      if (r.out_abiversion != -1)
        check_field(now, o.offset + 8, 1, r.out_abiversion, big, o.name);
      if (r.out_type != -1)
        check_field(now, o.offset + 16, 2, r.out_type, big, o.name);
      if (r.out_machine != -1)
        check_field(now, o.offset + 18, 2, r.out_machine, big, o.name);
    }
    std::set<size_t> &ok = allowed[o.file];
    if (r.out_osabi != -1)
      ok.insert(o.offset + 7);
    if (r.out_abiversion != -1)
      ok.insert(o.offset + 8);
    if (r.out_type != -1)
      ok.insert({o.offset + 16, o.offset + 17});
    if (r.out_machine != -1)
      ok.insert({o.offset + 18, o.offset + 19});
    if (c.files[o.file].plain_executable && (r.enable | r.disable) != 0) {
      std::vector<size_t> masks = mask_offsets(before);
      // An intact x86 executable whose header edit went through gets its
      // mask set exactly as asked.
      bool updated = o.file != victim && masks.size() == 1 && (before[16] == 2 || before[16] == 3);
      for (const std::string &line : lines_of(first.err))
        updated &= line.compare(0, tool_error(o.file + ":").size(), tool_error(o.file + ":")) != 0;
      if (updated) {
        uint32_t old_mask = read32(before, masks[0], big);
        EXPECT_EQ(read32(now, masks[0], big), (old_mask | r.enable) & ~r.disable) << o.name;
      }
      for (size_t m : masks) {
        for (size_t i = 0; i < 4; ++i)
          ok.insert(m + i);
        uint32_t old_mask = read32(before, m, big), new_mask = read32(now, m, big);
        if (new_mask != old_mask) {
          EXPECT_EQ(new_mask, (old_mask | r.enable) & ~r.disable) << o.name;
          ++tally.masks_changed;
        }
      }
    }
    // An object whose header edit failed keeps every byte (a plain file:
    // the whole file, as the feature update does not run then).
    for (const std::string &line : lines_of(first.err)) {
      if (names_reliable && is_header_failure(line, o.name)) {
        ++tally.failed_objects_checked;
        for (size_t i = o.offset; i < before.size() && (o.plain || i < o.offset + 64); ++i)
          EXPECT_EQ(before[i], now[i]) << o.name << " failed but changed at " << i;
      }
    }
  }
  for (const auto &[name, record] : c.files)
    for (size_t offset : differing_offsets(record.original, after[name]))
      EXPECT_TRUE(allowed[name].count(offset)) << name << " changed at offset " << offset << "\n" << first.err;

  // The same command again: nothing left to change.
  run_result second = run_tool(args, in_dir);
  EXPECT_TRUE(second.status == 0 || second.status == 1);
  for (const auto &[name, record] : c.files)
    EXPECT_EQ(differing_offsets(after[name], read_file(dir / name)), std::vector<size_t>{})
        << name << " changed on the second run\n" << second.err;
}

TEST(property, runs_end_report_their_failures_and_change_only_requested_bytes)
{
  const char *seed_text = getenv("HQ_PROPERTY_SEED");
  uint64_t seed = seed_text != nullptr ? std::strtoull(seed_text, nullptr, 0) : default_seed;
  const char *only = getenv("HQ_PROPERTY_CASE");
  printf("property seed %llu\n", static_cast<unsigned long long>(seed));
  for (int number = 0; number < case_count; ++number) {
    if (only != nullptr && std::atoi(only) != number)
      continue;
    run_case(seed, number);
    if (::testing::Test::HasFailure())
      break;
  }
  printf("headers changed %d, masks changed %d, failed runs %d, failed objects checked %d\n",
         tally.headers_changed, tally.masks_changed, tally.failed, tally.failed_objects_checked);
  if (only == nullptr) {
    EXPECT_GT(tally.headers_changed, case_count / 4);
    EXPECT_GT(tally.masks_changed, 0);
    EXPECT_GT(tally.failed, case_count / 10);
    EXPECT_GT(tally.failed_objects_checked, case_count / 10);
  }
}

}  // namespace
