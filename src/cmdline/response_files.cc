// Response files: "@path" elements are replaced by the arguments in path.
#include "cmdline/response_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Reads the whole file into a zero-terminated buffer; null when it cannot
// be opened, measured or read. Failures are silent: the element then stays.
char *read_response_file(const char *path)
{
  FILE *file = fopen(path, "r");
  if (file == nullptr)
    return nullptr;
  long size = -1;
  if (fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0 || fseek(file, 0, SEEK_SET) != 0) {
    fclose(file);
    return nullptr;
  }
  size_t want = static_cast<size_t>(size);
  char *buffer = static_cast<char *>(alloc_or_die(want + 1));
  size_t got = fread(buffer, 1, want, file);
  if (got < want && ferror(file)) {
    free(buffer);
    fclose(file);
    return nullptr;
  }
  buffer[got] = '\0';
  fclose(file);
  return buffer;
}

// The vector the process started with stays untouched: every element and
// text is copied, so later frees only ever touch our own allocations.
char **copy_vector(int count, char **vector)
{
  char **copy = static_cast<char **>(alloc_or_die((static_cast<size_t>(count) + 1) * sizeof(char *)));
  for (int k = 0; k < count; ++k)
    copy[k] = strdup_or_die(vector[k]);
  copy[count] = nullptr;
  return copy;
}

[[noreturn]] void fatal(char **vector, const char *message)
{
  fprintf(stderr, "%s: error: %s\n", vector[0], message);
  exit(1);
}

}  // namespace

char **split_arguments(const char *text)
{
  char *work = static_cast<char *>(alloc_or_die(strlen(text) + 1));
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
    char *out = work;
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
    args[count++] = strdup_or_die(work);
    args[count] = nullptr;
    p = skip_spaces(p);
  } while (*p != '\0');
  free(work);
  return args;
}

void expand_response_files(int *argcp, char ***argvp)
{
  char **const original = *argvp;
  int remaining = max_response_files;
  int i = 1;
  while (i < *argcp) {
    char *element = (*argvp)[i];
    if (element[0] != '@') {
      ++i;
      continue;
    }
    if (--remaining == 0)
      fatal(*argvp, "too many @-files encountered");
    const char *path = element + 1;
    struct stat st;
    if (stat(path, &st) != 0) {
      ++i;
      continue;
    }
    if (S_ISDIR(st.st_mode))
      fatal(*argvp, "@-file refers to a directory");
    char *text = read_response_file(path);
    if (text == nullptr) {
      ++i;
      continue;
    }

    char **args;
    const char *rest = skip_spaces(text);
    if (*rest == '\0') {
      args = static_cast<char **>(alloc_or_die(sizeof(char *)));
      args[0] = nullptr;
    } else {
      args = split_arguments(text);
    }
    int n = 0;
    while (args[n] != nullptr)
      ++n;

    if (*argvp == original)
      *argvp = copy_vector(*argcp, *argvp);

    // One resize and one move of the tail per file keeps the whole
    // expansion linear in the number of arguments it brings in.
    char **vector = *argvp;
    int count = *argcp;
    free(vector[i]);
    vector = static_cast<char **>(
        realloc_or_die(vector, (static_cast<size_t>(count) + static_cast<size_t>(n) + 1) * sizeof(char *)));
    memmove(vector + i + n, vector + i + 1, (static_cast<size_t>(count) - static_cast<size_t>(i)) * sizeof(char *));
    memcpy(vector + i, args, static_cast<size_t>(n) * sizeof(char *));
    *argvp = vector;
    *argcp = count + n - 1;
    free(args);
    free(text);
    // The element at i is examined again: the file's first argument, or
    // what followed the response-file element.
  }
}

}  // namespace hexquill
