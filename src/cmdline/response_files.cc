// Response files: "@path" elements are replaced by the arguments in path.
#include "cmdline/response_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "support/alloc.h"
#include "support/owned.h"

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

// Reads the whole file into a zero-terminated buffer; null when it cannot
// be opened, measured or read. Failures are silent: the element then stays.
owned_text read_response_file(const char *path)
{
  std::unique_ptr<FILE, file_closer> file(fopen(path, "r"));
  if (file == nullptr)
    return nullptr;
  long size = -1;
  if (fseek(file.get(), 0, SEEK_END) != 0 || (size = ftell(file.get())) < 0 ||
      fseek(file.get(), 0, SEEK_SET) != 0)
    return nullptr;
  size_t want = static_cast<size_t>(size);
  owned_text buffer(static_cast<char *>(alloc_or_die(want + 1)));
  size_t got = fread(buffer.get(), 1, want, file.get());
  if (got < want && ferror(file.get()))
    return nullptr;
  buffer.get()[got] = '\0';
  return buffer;
}

// The expander's two fatal errors end the run with status 1.
int fatal(diag_sink &sink, char **vector, const char *message)
{
  print_plain(sink, "%s: error: %s\n", vector[0], message);
  return 1;
}

}  // namespace

argument_vector::argument_vector(argument_vector &&other) noexcept
{
  *this = std::move(other);
}

argument_vector &argument_vector::operator=(argument_vector &&other) noexcept
{
  if (this != &other) {
    release();
    argc_ = std::exchange(other.argc_, 0);
    argv_ = std::exchange(other.argv_, nullptr);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

argument_vector::~argument_vector()
{
  release();
}

void argument_vector::release()
{
  if (owned_) {
    for (int k = 0; k < argc_; ++k)
      free(argv_[k]);
    free(argv_);
  }
  argc_ = 0;
  argv_ = nullptr;
  owned_ = false;
}

// The vector the process started with stays untouched: every element and
// text is copied, so later frees only ever touch our own allocations.
void argument_vector::make_owned_copy()
{
  char **copy = static_cast<char **>(alloc_or_die((static_cast<size_t>(argc_) + 1) * sizeof(char *)));
  for (int k = 0; k < argc_; ++k)
    copy[k] = strdup_or_die(argv_[k]);
  copy[argc_] = nullptr;
  argv_ = copy;
  owned_ = true;
}

// One resize and one move of the tail per file keeps the whole expansion
// linear in the number of arguments it brings in.
void argument_vector::splice(int i, argument_vector &other)
{
  size_t count = static_cast<size_t>(argc_);
  size_t n = static_cast<size_t>(other.argc_);
  free(argv_[i]);
  argv_ = static_cast<char **>(realloc_or_die(argv_, (count + n + 1) * sizeof(char *)));
  memmove(argv_ + i + n, argv_ + i + 1, (count - static_cast<size_t>(i)) * sizeof(char *));
  memcpy(argv_ + i, other.argv_, n * sizeof(char *));
  argc_ = static_cast<int>(count + n - 1);
  // The texts now belong to this vector.
  other.argc_ = 0;
  other.release();
}

argument_vector split_arguments(const char *text)
{
  owned_text work(static_cast<char *>(alloc_or_die(strlen(text) + 1)));
  char **args = nullptr;
  size_t count = 0;
  size_t room = 0;
  const char *p = skip_spaces(text);
  do {
    // Doubling keeps a list of thousands of names linear overall.
    if (room == 0 || count >= room - 1) {
      room = room == 0 ? 8 : room * 2;
      args = static_cast<char **>(realloc_or_die(args, room * sizeof(char *)));
      args[count] = nullptr;
    }
    char *out = work.get();
    bool escaped = false;
    bool in_single = false;
    bool in_double = false;
    for (; *p != '\0'; ++p) {
      char c = *p;
      if (is_space(c) && !in_single && !in_double && !escaped)
        break;
      if (escaped) {
        *out++ = c;
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (in_single) {
        if (c == '\'')
          in_single = false;
        else
          *out++ = c;
      } else if (in_double) {
        if (c == '"')
          in_double = false;
        else
          *out++ = c;
      } else if (c == '\'') {
        in_single = true;
      } else if (c == '"') {
        in_double = true;
      } else {
        *out++ = c;
      }
    }
    *out = '\0';
    args[count++] = strdup_or_die(work.get());
    args[count] = nullptr;
    p = skip_spaces(p);
  } while (*p != '\0');
  argument_vector result;
  result.argc_ = static_cast<int>(count);
  result.argv_ = args;
  result.owned_ = true;
  return result;
}

int expand_response_files(argument_vector &arguments, diag_sink &sink)
{
  int remaining = max_response_files;
  int i = 1;
  while (i < arguments.argc_) {
    const char *element = arguments.argv_[i];
    if (element[0] != '@') {
      ++i;
      continue;
    }
    if (--remaining == 0)
      return fatal(sink, arguments.argv_, "too many @-files encountered");
    const char *path = element + 1;
    struct stat st;
    if (stat(path, &st) != 0) {
      ++i;
      continue;
    }
    if (S_ISDIR(st.st_mode))
      return fatal(sink, arguments.argv_, "@-file refers to a directory");
    owned_text text = read_response_file(path);
    if (text == nullptr) {
      ++i;
      continue;
    }

    argument_vector args;
    if (*skip_spaces(text.get()) == '\0') {
      args.argv_ = static_cast<char **>(alloc_or_die(sizeof(char *)));
      args.argv_[0] = nullptr;
      args.owned_ = true;
    } else {
      args = split_arguments(text.get());
    }
    if (!arguments.owned_)
      arguments.make_owned_copy();
    arguments.splice(i, args);
    // The element at i is examined again: the file's first argument, or
    // what followed the response-file element.
  }
  return 0;
}

}  // namespace hexquill
