// The names are the system C library's dynamic symbols that start with
// "__" and end with "_chk", less those two parts, in byte order. "fdelt"
// is the one without a function of that name: FD_SET and its kin are
// macros, so only its checked form counts.
#include "elf/fortify_table.h"

#include <algorithm>
#include <iterator>

namespace hexquill {

namespace {

constexpr std::string_view checked_bases[] = {
    "asprintf", "confstr", "dprintf", "explicit_bzero", "fdelt", "fgets", "fgets_unlocked", "fgetws",
    "fgetws_unlocked", "fprintf", "fread", "fread_unlocked", "fwprintf", "getcwd", "getdomainname",
    "getgroups", "gethostname", "getlogin_r", "gets", "getwd", "longjmp", "mbsnrtowcs", "mbsrtowcs",
    "mbstowcs", "memcpy", "memmove", "mempcpy", "memset", "obstack_printf", "obstack_vprintf", "poll",
    "ppoll", "pread", "pread64", "printf", "ptsname_r", "read", "readlink", "readlinkat", "realpath", "recv",
    "recvfrom", "snprintf", "sprintf", "stpcpy", "stpncpy", "strcat", "strcpy", "strncat", "strncpy",
    "swprintf", "syslog", "ttyname_r", "vasprintf", "vdprintf", "vfprintf", "vfwprintf", "vprintf",
    "vsnprintf", "vsprintf", "vswprintf", "vsyslog", "vwprintf", "wcpcpy", "wcpncpy", "wcrtomb", "wcscat",
    "wcscpy", "wcsncat", "wcsncpy", "wcsnrtombs", "wcsrtombs", "wcstombs", "wctomb", "wmemcpy", "wmemmove",
    "wmempcpy", "wmemset", "wprintf",
};
constexpr std::string_view without_unchecked_form = "fdelt";

constexpr bool sorted_and_short()
{
  for (size_t i = 0; i < std::size(checked_bases); ++i) {
    if (checked_bases[i].size() + 6 > longest_fortify_name)
      return false;
    if (i > 0 && !(checked_bases[i - 1] < checked_bases[i]))
      return false;
  }
  return true;
}
static_assert(sorted_and_short());

bool in_table(std::string_view base)
{
  return std::binary_search(std::begin(checked_bases), std::end(checked_bases), base);
}

}  // namespace

fortify_name classify_fortify_name(std::string_view name)
{
  name = name.substr(0, name.find('@'));
  constexpr std::string_view prefix = "__";
  constexpr std::string_view suffix = "_chk";
  if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) {
    std::string_view base = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return in_table(base) ? fortify_name::checked : fortify_name::other;
  }
  if (name != without_unchecked_form && in_table(name))
    return fortify_name::unchecked;
  return fortify_name::other;
}

size_t fortify_table_size()
{
  return std::size(checked_bases);
}

}  // namespace hexquill
