// Response files: "@path" elements are replaced by the arguments in path.
#include "cmdline/response_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "support/alloc.h"

namespace hexquill {

namespace {

// Every element beginning with '@' that is examined uses one; a file that
// names itself therefore ends instead of looping forever.
constexpr int max_response_files = 2000;

// Blanks fixed here, so that the split never depends on the locale.
bool is_space(char c)
{
  return c == ' ' || (c >= '\t' && c <= '\r');
}

const char *skip_spaces(const char *p)
{
  while (is_space(*p))
    ++p;
  return p;
}

struct file_closer {
  void operator()(FILE *file) const { fclose(file); }
};

// A pipe or FIFO has no size to measure: its text is read to its end, once.
std::optional<std::vector<char>> read_to_end(FILE *file)
{
  std::vector<char> text;
  char piece[4096];
  for (;;) {
    size_t got = fread(piece, 1, sizeof piece, file);
    text.insert(text.end(), piece, piece + got);
    if (got < sizeof piece)
      break;
  }
  if (ferror(file))
    return std::nullopt;
  text.push_back('\0');
  return text;
}

// The whole file's text and a zero byte; none when the file cannot be
// opened, measured or read. Failures are silent: the element then stays.
std::optional<std::vector<char>> read_response_file(const char *path, bool is_regular)
{
  std::unique_ptr<FILE, file_closer> file(fopen(path, "r"));
  if (file == nullptr)
    return std::nullopt;
  if (!is_regular)
    return read_to_end(file.get());
  long size = -1;
  if (fseek(file.get(), 0, SEEK_END) != 0 || (size = ftell(file.get())) < 0 ||
      fseek(file.get(), 0, SEEK_SET) != 0)
    return std::nullopt;
  size_t want = static_cast<size_t>(size);
  // More than a vector can hold is refused like any request too large.
  if (want >= std::vector<char>().max_size())
    report_alloc_failure(want + 1);
  std::vector<char> text(want + 1);
  size_t got = fread(text.data(), 1, want, file.get());
  if (got < want && ferror(file.get()))
    return std::nullopt;
  text[got] = '\0';
  return text;
}

// Copies the argument at p to out, quotes and escapes undone, and returns
// where it ends: at a blank outside quotes, or at the end of the text.
const char *copy_argument(const char *p, char *&out)
{
  bool escaped = false;
  char quote = 0;  // the quote that is open, if any
  for (; *p != '\0'; ++p) {
    char c = *p;
    if (escaped) {
      *out++ = c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        *out++ = c;
    } else if (is_space(c)) {
      break;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else {
      *out++ = c;
    }
  }
  return p;
}

// The expander's two fatal errors end the run with status 1.
status fatal(diag_sink &sink, const argument_vector &arguments, const char *message)
{
  print_plain(sink, "%s: error: %s\n", arguments.argv()[0], message);
  return status::failed;
}

}  // namespace

void argument_vector::replace(int i, argument_texts arguments)
{
  if (!owns_copy()) {
    size_t total = 0;
    for (int k = 0; k < view_argc_; ++k)
      total += strlen(view_[k]) + 1;
    std::vector<char> copy(total);
    std::vector<char *> pointers(static_cast<size_t>(view_argc_) + 1);
    char *text = copy.data();
    for (int k = 0; k < view_argc_; ++k) {
      pointers[static_cast<size_t>(k)] = text;
      text = stpcpy(text, view_[k]) + 1;
    }
    blocks_.push_back(std::move(copy));
    pointers_ = std::move(pointers);
  }
  // A new list per file, one pass over the old one, keeps the expansion
  // linear in the number of arguments it brings in.
  size_t at = static_cast<size_t>(i);
  size_t count = static_cast<size_t>(arguments.count);
  std::vector<char *> pointers(pointers_.size() - 1 + count);
  std::copy(pointers_.begin(), pointers_.begin() + i, pointers.begin());
  char *text = arguments.bytes.data();
  for (size_t k = 0; k < count; ++k, text += strlen(text) + 1)
    pointers[at + k] = text;
  std::copy(pointers_.begin() + i + 1, pointers_.end(), pointers.begin() + i + arguments.count);
  pointers_ = std::move(pointers);
  if (count != 0)
    blocks_.push_back(std::move(arguments.bytes));
}

// Each argument is written over no more bytes than it was read from, and
// the zero that ends it over a separator, so the text's length and one
// zero are room enough.
argument_texts split_arguments(const char *text)
{
  argument_texts result{std::vector<char>(strlen(text) + 1), 0};
  char *out = result.bytes.data();
  const char *p = skip_spaces(text);
  do {
    p = copy_argument(p, out);
    *out++ = '\0';
    ++result.count;
    p = skip_spaces(p);
  } while (*p != '\0');
  return result;
}

status expand_response_files(argument_vector &arguments, diag_sink &sink)
{
  int remaining = max_response_files;
  int i = 1;
  while (i < arguments.argc()) {
    const char *element = arguments.argv()[i];
    if (element[0] != '@') {
      ++i;
      continue;
    }
    if (--remaining == 0)
      return fatal(sink, arguments, "too many @-files encountered");
    const char *path = element + 1;
    struct stat st;
    if (stat(path, &st) != 0) {
      ++i;
      continue;
    }
    if (S_ISDIR(st.st_mode))
      return fatal(sink, arguments, "@-file refers to a directory");
    std::optional<std::vector<char>> text = read_response_file(path, S_ISREG(st.st_mode));
    if (!text) {
      ++i;
      continue;
    }
    argument_texts args;
    if (*skip_spaces(text->data()) != '\0')
      args = split_arguments(text->data());
    arguments.replace(i, std::move(args));
    // The element at i is examined again: the file's first argument, or
    // what followed the response-file element.
  }
  return status::ok;
}

}  // namespace hexquill
