// A list of file names separated by zero bytes, as find -print0 writes it,
// read as the run goes: a name at a time from a buffer of fixed size, so
// that any number of names, of any length, takes the same memory.
#pragma once

#include <climits>
#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

#include "support/result.h"

namespace hexquill {

class name_list {
public:
  // Each read asks for this much: one read per 64 KiB of names.
  static constexpr size_t read_size = 64 * 1024;
  // No longer name can be opened: the system refuses a path whose length
  // with its zero byte exceeds PATH_MAX.
  static constexpr size_t longest_name = PATH_MAX - 1;

  name_list() = default;
  // Reads from descriptor fd, closing it at the end only when owned.
  name_list(int fd, bool owned);
  ~name_list();
  name_list(name_list &&other) noexcept;
  name_list &operator=(name_list &&other) noexcept;
  name_list(const name_list &) = delete;
  name_list &operator=(const name_list &) = delete;

  // The list in path, "-" for standard input; the errno when it cannot be
  // opened, or is a directory (which can never be read), or when standard
  // input is closed.
  static expected<name_list, int> open(const char *path);

  // The next name (maybe empty), valid until the next call; null at the
  // end of the list. A last name without its zero byte is still a name.
  // The errno of a failed read; the list then ends. While a read waits
  // (a pipe whose writer is slow, or never closes), a signal that sets
  // *stop ends the wait, and null is returned.
  expected<const char *, int> next(const volatile sig_atomic_t *stop = nullptr);

  // The name last returned was longer than longest_name: only its first
  // longest_name bytes were kept, the rest was skipped up to its zero byte,
  // unless whole names are kept.
  bool too_long() const { return too_long_; }

  // Keeps every name whole, one too long to open included, for a report
  // that gives names as they stand; such a name then takes memory as long
  // as itself.
  void keep_whole_names() { keep_whole_ = true; }

private:
  void close_descriptor();
  bool wait_for_data(const volatile sig_atomic_t *stop);
  // Moves the buffered bytes up to the next zero into name_; whether the
  // zero was there.
  bool take_buffered();
  // Reads more into the buffer: done (at the end, or interrupted with
  // nothing read, too), or the error number.
  sys_result refill();

  int fd_ = -1;
  bool owned_ = false;
  bool at_end_ = false;
  bool may_block_ = true;  // a pipe, terminal or socket: a read can wait
  bool too_long_ = false;
  bool keep_whole_ = false;
  std::vector<char> buffer_;
  size_t start_ = 0;  // the unread bytes of buffer_ are [start_, filled_)
  size_t filled_ = 0;
  std::string name_;
};

}  // namespace hexquill
