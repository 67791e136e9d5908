// A list of file names separated by zero bytes, as find -print0 writes it,
// read as the run goes: a name at a time from a buffer of fixed size, so
// that any number of names takes the same memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/result.h"

namespace hexquill {

class name_list {
public:
  // Each read asks for this much: one read per 64 KiB of names.
  static constexpr size_t read_size = 64 * 1024;

  name_list() = default;
  // Reads from descriptor fd, closing it at the end only when owned.
  name_list(int fd, bool owned);
  ~name_list();
  name_list(name_list &&other) noexcept;
  name_list &operator=(name_list &&other) noexcept;
  name_list(const name_list &) = delete;
  name_list &operator=(const name_list &) = delete;

  // The list in path, "-" for standard input; the errno when it cannot be
  // opened.
  static expected<name_list, int> open(const char *path);

  // The next name (maybe empty), valid until the next call; null at the
  // end of the list. A last name without its zero byte is still a name.
  // The errno of a failed read; the list then ends.
  expected<const char *, int> next();

private:
  void close_descriptor();

  int fd_ = -1;
  bool owned_ = false;
  bool at_end_ = false;
  std::vector<char> buffer_;
  size_t start_ = 0;  // the unread bytes of buffer_ are [start_, filled_)
  size_t filled_ = 0;
  std::string name_;
};

}  // namespace hexquill
