// The counts come from .dynsym when there is one (each import once), else
// from .symtab; .symtab is read for the protector only when .dynsym did not
// name it. Of a name only the first bytes that can decide it are read:
// none of the names looked for is longer. In .dynsym only the imports'
// names are read: whether it defines a protector's symbol is looked up in
// its GNU hash table, a few reads whatever its size, where it has one.
#include "elf/symbol_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "elf/field_access.h"
#include "elf/fortify_table.h"
#include "elf/table_walk.h"

namespace hexquill {

namespace {

constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_DYNSYM = 11;
constexpr uint32_t SHT_GNU_HASH = 0x6ffffff6;
constexpr uint64_t SHF_WRITE = 1;
constexpr uint64_t SHF_ALLOC = 2;
constexpr unsigned STT_FUNC = 2;
constexpr uint16_t SHN_UNDEF = 0;

constexpr std::string_view stack_fail = "__stack_chk_fail";
constexpr std::string_view protector_names[] = {stack_fail, "__stack_chk_guard", "__intel_security_cookie"};
constexpr std::string_view got_names[] = {".got", ".got.plt"};

// The longest name that can decide anything, and its zero.
constexpr size_t name_window = longest_fortify_name + 1;
static_assert(name_window > sizeof "__intel_security_cookie");
// Bytes of symbol entries per read.
constexpr size_t entry_run = 4096;

struct table_place {
  bool found = false;
  extent contents;
  uint64_t entry_size = 0;
  uint32_t link = 0;
};

struct symbol_entry {
  uint32_t name;
  unsigned type;
  uint16_t shndx;
};

symbol_entry decode_symbol(const elf_file_header &header, const unsigned char *e)
{
  if (!header.is_64bit())
    return {read_u32(header.order, e), static_cast<unsigned>(e[12] & 0xf), read_u16(header.order, e + 14)};
  return {read_u32(header.order, e), static_cast<unsigned>(e[4] & 0xf), read_u16(header.order, e + 6)};
}

uint64_t symbol_entry_size(const elf_file_header &header)
{
  return header.is_64bit() ? 24 : 16;
}

uint64_t section_address(const elf_file_header &header, const unsigned char *e)
{
  return header.is_64bit() ? read_u64(header.order, e + 16) : read_u32(header.order, e + 12);
}

uint64_t section_entry_size_field(const elf_file_header &header, const unsigned char *e)
{
  return header.is_64bit() ? read_u64(header.order, e + 56) : read_u32(header.order, e + 36);
}

bool is_protector(std::string_view name, bool relocatable)
{
  if (relocatable)
    return name == stack_fail;
  for (std::string_view wanted : protector_names)
    if (name == wanted)
      return true;
  return false;
}

// What one table is read for.
struct table_use {
  bool counts = false;         // the fortify counts come from it
  bool defined_counts = false;  // count the checked functions it defines, not imports
  bool stop_at_protector = false;
  bool defined_looked_up = false;  // its defined symbols were looked up by hash: no name of one is read
};

uint32_t gnu_hash(std::string_view name)
{
  uint32_t h = 5381;
  for (char c : name)
    h = h * 33 + static_cast<unsigned char>(c);
  return h;
}

class symbol_scanner {
public:
  symbol_scanner(property_source &tables, property_source &names, uint64_t size, const elf_file_header &header,
                 symbol_scan_request request)
      : tables_(tables), names_(names), size_(size), header_(header), request_(request), walk_(tables, size, header)
  {
  }

  expected<symbol_facts, hardening_fault> scan()
  {
    walk_state opened = walk_.open_sections(sections_, true);
    if (opened == walk_state::fault)
      return unexpected<hardening_fault>{table_fault_of()};
    if (opened == walk_state::complete)
      return facts_;
    if (request_.got_names)
      find_section_names();
    walk_state s = walk_.each_section(sections_, 1, table_walk::section_batch_limit,
                                      [this](uint64_t, const unsigned char *e) { return visit_section(e); });
    if (s == walk_state::fault)
      return unexpected<hardening_fault>{table_fault_of()};
    facts_.symtab = symtab_.found;
    facts_.dynsym = dynsym_.found;
    bool looked_up = false;
    if (dynsym_.found && !request_.relocatable && lookup_protectors(looked_up) != walk_state::go_on)
      return unexpected<hardening_fault>{fault_};
    if (dynsym_.found && scan_table(dynsym_, {true, false, false, looked_up}) != walk_state::go_on)
      return unexpected<hardening_fault>{fault_};
    bool symtab_counts = !dynsym_.found;
    if (symtab_.found && (symtab_counts || !facts_.canary) &&
        scan_table(symtab_, {symtab_counts, symtab_counts && !request_.relocatable, !symtab_counts}) !=
            walk_state::go_on)
      return unexpected<hardening_fault>{fault_};
    return facts_;
  }

private:
  hardening_fault table_fault_of() const
  {
    hardening_fault out;
    out.table = walk_.fault();
    return out;
  }

  walk_state fail(hardening_failure what, int error_number = 0)
  {
    fault_ = {std::nullopt, what, error_number};
    return walk_state::fault;
  }

  // The section name table, when the header names one that lies within
  // the object; without it no section is .got.
  void find_section_names()
  {
    uint64_t index = header_.e_shstrndx == SHN_XINDEX ? sections_.zero.link : header_.e_shstrndx;
    std::optional<section_entry> entry = section_at(index);
    if (entry && lies_within(entry->contents, size_))
      section_names_ = entry->contents;
  }

  std::optional<section_entry> section_at(uint64_t index)
  {
    if (index == 0 || index >= sections_.count)
      return std::nullopt;
    unsigned char e[max_table_entry];
    uint64_t at = sections_.offset + index * sections_.entry_size;
    if (!tables_.read(at, {e, static_cast<size_t>(sections_.entry_size)}))
      return std::nullopt;
    return decode_section(header_, e);
  }

  walk_state visit_section(const unsigned char *e)
  {
    section_entry section = decode_section(header_, e);
    table_place *place = section.type == SHT_SYMTAB     ? &symtab_
                         : section.type == SHT_DYNSYM   ? &dynsym_
                         : section.type == SHT_GNU_HASH ? &gnu_hash_
                                                        : nullptr;
    if (place != nullptr && !place->found) {
      *place = {true, section.contents, section_entry_size_field(header_, e), section.link};
      return walk_state::go_on;
    }
    if (section.type == SHT_PROGBITS && (section.flags & (SHF_WRITE | SHF_ALLOC)) == (SHF_WRITE | SHF_ALLOC) &&
        section_names_.size != 0)
      note_got(section, section_address(header_, e));
    return walk_state::go_on;
  }

  void note_got(const section_entry &section, uint64_t address)
  {
    if (section.name >= section_names_.size)
      return;
    unsigned char name[sizeof ".got.plt"];
    uint64_t left = section_names_.size - section.name;
    size_t n = left < sizeof name ? static_cast<size_t>(left) : sizeof name;
    if (!names_.read(section_names_.offset + section.name, {name, n}))
      return;
    const void *zero = memchr(name, 0, n);
    if (zero == nullptr)
      return;
    std::string_view text(reinterpret_cast<const char *>(name),
                          static_cast<size_t>(static_cast<const unsigned char *>(zero) - name));
    for (size_t k = 0; k < 2; ++k)
      if (text == got_names[k] && !facts_.got_found[k]) {
        facts_.got_found[k] = true;
        uint64_t end = section.contents.size > UINT64_MAX - address ? UINT64_MAX : address + section.contents.size;
        facts_.got[k] = {address, end};
      }
  }

  // The symbol's name, as far as it can decide anything: empty for one
  // longer than any name looked for.
  walk_state read_name(extent strings, uint32_t offset, std::string_view &name, unsigned char (&window)[name_window])
  {
    if (offset >= strings.size)
      return fail(hardening_failure::bad_symbol_name_offset);
    uint64_t left = strings.size - offset;
    size_t n = left < name_window ? static_cast<size_t>(left) : name_window;
    if (sys_result got = names_.read(strings.offset + offset, {window, n}); !got)
      return fail(hardening_failure::unreadable_symbols, got.error());
    const void *zero = memchr(window, 0, n);
    if (zero == nullptr) {
      name = {};
      return n < name_window ? fail(hardening_failure::unterminated_symbol_name) : walk_state::go_on;
    }
    name = std::string_view(reinterpret_cast<const char *>(window),
                            static_cast<size_t>(static_cast<const unsigned char *>(zero) - window));
    name = name.substr(0, name.find('@'));
    return walk_state::go_on;
  }

  void tally(std::string_view name, const symbol_entry &symbol, table_use use)
  {
    bool undefined = symbol.shndx == SHN_UNDEF;
    if (undefined || !request_.relocatable)
      facts_.canary = facts_.canary || (is_protector(name, request_.relocatable) && (undefined || !request_.relocatable));
    if (!use.counts)
      return;
    fortify_name kind = classify_fortify_name(name);
    if (use.defined_counts) {
      if (!undefined && symbol.type == STT_FUNC && kind == fortify_name::checked)
        ++facts_.fortified;
      return;
    }
    if (!undefined)
      return;
    if (kind == fortify_name::checked)
      ++facts_.fortified;
    else if (kind == fortify_name::unchecked)
      ++facts_.fortifiable;
  }

  // Whether the symbol's name can matter to what is still open.
  bool wanted(const symbol_entry &symbol, table_use use) const
  {
    bool undefined = symbol.shndx == SHN_UNDEF;
    if (symbol.name == 0)
      return false;
    if (use.counts && (undefined || use.defined_counts))
      return true;
    return !facts_.canary && (undefined || (!request_.relocatable && !use.defined_looked_up));
  }

  walk_state check_table(const table_place &table, extent &strings)
  {
    if (table.entry_size != symbol_entry_size(header_) || !lies_within(table.contents, size_))
      return fail(hardening_failure::bad_symbol_table);
    std::optional<section_entry> linked = section_at(table.link);
    if (!linked || !lies_within(linked->contents, size_))
      return fail(hardening_failure::bad_symbol_names);
    strings = linked->contents;
    return walk_state::go_on;
  }

  walk_state scan_table(const table_place &table, table_use use)
  {
    extent strings;
    if (check_table(table, strings) != walk_state::go_on)
      return walk_state::fault;
    uint64_t entry = table.entry_size;
    uint64_t count = table.contents.size / entry;
    uint64_t per_run = entry_run / entry;
    unsigned char run[entry_run];
    unsigned char window[name_window];
    // Entry 0 is the null symbol.
    for (uint64_t first = 1; first < count; first += per_run) {
      if (use.stop_at_protector && facts_.canary)
        return walk_state::go_on;
      uint64_t n = count - first < per_run ? count - first : per_run;
      if (sys_result got = tables_.read(table.contents.offset + first * entry, {run, static_cast<size_t>(n * entry)});
          !got)
        return fail(hardening_failure::unreadable_symbols, got.error());
      for (uint64_t i = 0; i < n; ++i) {
        symbol_entry symbol = decode_symbol(header_, run + i * entry);
        if (!wanted(symbol, use))
          continue;
        batch_[batched_++] = symbol;
        if (batched_ == batch_.size() && read_batch(strings, use, window) != walk_state::go_on)
          return walk_state::fault;
      }
    }
    return read_batch(strings, use, window);
  }

  // The names of the symbols batched, in the order they lie in the string
  // table: names scattered over a large table are then read in one pass.
  walk_state read_batch(extent strings, table_use use, unsigned char (&window)[name_window])
  {
    std::sort(batch_.begin(), batch_.begin() + static_cast<std::ptrdiff_t>(batched_),
              [](const symbol_entry &a, const symbol_entry &b) { return a.name < b.name; });
    size_t n = batched_;
    batched_ = 0;
    for (size_t i = 0; i < n; ++i) {
      std::string_view name;
      if (read_name(strings, batch_[i].name, name, window) != walk_state::go_on)
        return walk_state::fault;
      tally(name, batch_[i], use);
    }
    return walk_state::go_on;
  }

  // The GNU hash table's words, as far as a lookup needs them.
  struct hash_header {
    uint32_t buckets = 0;
    uint32_t symoffset = 0;
    uint32_t bloom_size = 0;
    uint32_t bloom_shift = 0;
  };

  // Whether the hash table lies within the object and fits .dynsym; done
  // says a lookup can be trusted, else the defined names are read.
  bool read_hash_header(hash_header &h)
  {
    if (!gnu_hash_.found || !lies_within(gnu_hash_.contents, size_) || gnu_hash_.contents.size < 16)
      return false;
    unsigned char words[16];
    if (!tables_.read(gnu_hash_.contents.offset, {words, sizeof words}))
      return false;
    h = {read_u32(header_.order, words), read_u32(header_.order, words + 4), read_u32(header_.order, words + 8),
         read_u32(header_.order, words + 12)};
    uint64_t word = header_.is_64bit() ? 8 : 4;
    uint64_t count = dynsym_.entry_size != 0 ? dynsym_.contents.size / dynsym_.entry_size : 0;
    uint64_t needed = 16 + uint64_t{h.bloom_size} * word + uint64_t{h.buckets} * 4;
    // A shift past the hash's 32 bits is no table a linker writes.
    return h.buckets != 0 && h.bloom_size != 0 && h.bloom_shift < 32 && h.symoffset <= count &&
           needed <= gnu_hash_.contents.size &&
           (count - h.symoffset) * 4 <= gnu_hash_.contents.size - needed;
  }

  std::optional<uint32_t> hash_word(uint64_t at)
  {
    unsigned char w[4];
    if (!tables_.read(gnu_hash_.contents.offset + at, {w, 4}))
      return std::nullopt;
    return read_u32(header_.order, w);
  }

  // Whether .dynsym defines name, by its GNU hash table: the bloom filter,
  // the bucket, then the chain of equal hashes.
  walk_state defines(const hash_header &h, std::string_view name, extent strings, bool &found)
  {
    uint32_t hash = gnu_hash(name);
    uint64_t word = header_.is_64bit() ? 8 : 4;
    uint64_t bits = word * 8;
    unsigned char bloom[8];
    uint64_t at = 16 + (hash / bits % h.bloom_size) * word;
    if (!tables_.read(gnu_hash_.contents.offset + at, {bloom, static_cast<size_t>(word)}))
      return walk_state::go_on;
    uint64_t mask = (uint64_t{1} << (hash % bits)) | (uint64_t{1} << ((hash >> h.bloom_shift) % bits));
    if ((read_field(header_.order, bloom, static_cast<unsigned>(word)) & mask) != mask)
      return walk_state::go_on;
    uint64_t buckets = 16 + uint64_t{h.bloom_size} * word;
    std::optional<uint32_t> first = hash_word(buckets + uint64_t{hash % h.buckets} * 4);
    uint64_t count = dynsym_.contents.size / dynsym_.entry_size;
    unsigned char window[name_window];
    for (uint64_t i = first.value_or(0); i >= h.symoffset && i != 0 && i < count; ++i) {
      std::optional<uint32_t> chain = hash_word(buckets + uint64_t{h.buckets} * 4 + (i - h.symoffset) * 4);
      if (!chain)
        return walk_state::go_on;
      if ((*chain | 1) == (hash | 1)) {
        unsigned char e[24];
        if (!tables_.read(dynsym_.contents.offset + i * dynsym_.entry_size,
                          {e, static_cast<size_t>(dynsym_.entry_size)}))
          return walk_state::go_on;
        symbol_entry symbol = decode_symbol(header_, e);
        std::string_view seen;
        if (symbol.shndx != SHN_UNDEF && read_name(strings, symbol.name, seen, window) != walk_state::go_on)
          return walk_state::fault;
        found = found || (symbol.shndx != SHN_UNDEF && seen == name);
      }
      if ((*chain & 1) != 0)
        break;
    }
    return walk_state::go_on;
  }

  // Looks the protector's symbols up among .dynsym's definitions; looked_up
  // says the table allowed it.
  walk_state lookup_protectors(bool &looked_up)
  {
    hash_header h;
    extent strings;
    if (!read_hash_header(h) || dynsym_.entry_size != symbol_entry_size(header_))
      return walk_state::go_on;
    if (check_table(dynsym_, strings) != walk_state::go_on)
      return walk_state::fault;
    looked_up = true;
    for (std::string_view name : protector_names) {
      bool found = false;
      if (defines(h, name, strings, found) != walk_state::go_on)
        return walk_state::fault;
      facts_.canary = facts_.canary || found;
    }
    return walk_state::go_on;
  }

  property_source &tables_;
  property_source &names_;
  uint64_t size_;
  const elf_file_header &header_;
  symbol_scan_request request_;
  table_walk walk_;
  section_table sections_;
  extent section_names_;
  table_place symtab_;
  table_place dynsym_;
  table_place gnu_hash_;
  // The symbols whose names are still to be read: 16 KiB.
  std::array<symbol_entry, 2048> batch_{};
  size_t batched_ = 0;
  symbol_facts facts_;
  hardening_fault fault_;
};

}  // namespace

expected<symbol_facts, hardening_fault> scan_symbols(property_source &tables, property_source &names, uint64_t size,
                                                     const elf_file_header &header, symbol_scan_request request)
{
  return symbol_scanner(tables, names, size, header, request).scan();
}

}  // namespace hexquill
