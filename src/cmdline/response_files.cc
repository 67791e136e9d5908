// Response files: "@path" elements are replaced by the arguments in path.
#include "cmdline/response_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "support/alloc.h"

namespace hexquill {

namespace {

// Every element beginning with '@' that is examined uses one; a file that
// names itself therefore ends instead of looping forever.
constexpr int max_response_files = 2000;

// Byte classes fixed here so that the split never depends on the locale.
struct space_table {
  bool space[256];
};

constexpr space_table make_space_table()
{
  space_table table{};
  for (int c = 9; c <= 13; ++c)
    table.space[c] = true;
  table.space[32] = true;  // space
  return table;
}

constexpr space_table space_bytes = make_space_table();

bool is_space(char c)
{
  return space_bytes.space[static_cast<unsigned char>(c)];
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

// The whole file's text; none when it cannot be opened, measured or read.
// Failures are silent: the element then stays.
std::optional<std::string> read_response_file(const char *path)
{
  std::unique_ptr<FILE, file_closer> file(fopen(path, "r"));
  if (file == nullptr)
    return std::nullopt;
  long size = -1;
  if (fseek(file.get(), 0, SEEK_END) != 0 || (size = ftell(file.get())) < 0 ||
      fseek(file.get(), 0, SEEK_SET) != 0)
    return std::nullopt;
  size_t want = static_cast<size_t>(size);
  std::string text;
  // Beyond what a string can hold is refused like any other request too
  // large for memory: the text and its terminating zero.
  if (want >= text.max_size())
    report_alloc_failure(want + 1);
  text.resize(want);
  size_t got = fread(text.data(), 1, want, file.get());
  if (got < want && ferror(file.get()))
    return std::nullopt;
  text.resize(got);
  return text;
}

// The expander's two fatal errors end the run with status 1.
status fatal(diag_sink &sink, const argument_vector &arguments, const char *message)
{
  print_plain(sink, "%s: error: %s\n", arguments.argv()[0], message);
  return status::failed;
}

}  // namespace

// Moving the texts in may move short ones within their strings, so the
// pointers are taken afresh: one pass per file, as the move of the tail is.
void argument_vector::replace(int i, std::vector<std::string> arguments)
{
  if (!owns_copy())
    texts_.assign(view_, view_ + view_argc_);
  auto at = texts_.erase(texts_.begin() + i);
  texts_.insert(at, std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
  pointers_.clear();
  for (std::string &text : texts_)
    pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
}

std::vector<std::string> split_arguments(const char *text)
{
  std::vector<std::string> args;
  std::string word;
  const char *p = skip_spaces(text);
  do {
    word.clear();
    bool escaped = false;
    bool in_single = false;
    bool in_double = false;
    for (; *p != '\0'; ++p) {
      char c = *p;
      if (is_space(c) && !in_single && !in_double && !escaped)
        break;
      if (escaped) {
        word += c;
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (in_single) {
        if (c == '\'')
          in_single = false;
        else
          word += c;
      } else if (in_double) {
        if (c == '"')
          in_double = false;
        else
          word += c;
      } else if (c == '\'') {
        in_single = true;
      } else if (c == '"') {
        in_double = true;
      } else {
        word += c;
      }
    }
    args.push_back(word);
    p = skip_spaces(p);
  } while (*p != '\0');
  return args;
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
    std::optional<std::string> text = read_response_file(path);
    if (!text) {
      ++i;
      continue;
    }
    std::vector<std::string> args;
    if (*skip_spaces(text->c_str()) != '\0')
      args = split_arguments(text->c_str());
    arguments.replace(i, std::move(args));
    // The element at i is examined again: the file's first argument, or
    // what followed the response-file element.
  }
  return status::ok;
}

}  // namespace hexquill
