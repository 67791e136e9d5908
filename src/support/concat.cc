/*
 * Joins a null-terminated argument list in two passes: the first measures, the second copies into
 * one allocation of exactly that size, so both must walk the same arguments.
 */
#include "support/concat.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

namespace hexquill {

namespace {

size_t list_length(const char *first, va_list args)
{
  size_t length = 0;
  for (const char *text = first; text != nullptr; text = va_arg(args, const char *))
    length += strlen(text);
  return length;
}

// Writes no terminator; returns the spot just past the last byte, where the callers put it.
char *copy_list(char *out, const char *first, va_list args)
{
  for (const char *text = first; text != nullptr; text = va_arg(args, const char *)) {
    size_t n = strlen(text);
    memcpy(out, text, n);
    out += n;
  }
  return out;
}

}  // namespace

char *concat_strings(const char *first, ...)
{
  va_list args;
  va_start(args, first);
  size_t length = list_length(first, args);
  va_end(args);

  char *result = static_cast<char *>(alloc_or_die(length + 1));
  // Measuring has used up args, so the list is started afresh for the copy.
  va_start(args, first);
  char *end = copy_list(result, first, args);
  va_end(args);
  *end = '\0';
  return result;
}

char *reconcat_strings(char *old, ...)
{
  size_t old_length = old == nullptr ? 0 : strlen(old);
  va_list args;
  va_start(args, old);
  size_t length = list_length(va_arg(args, const char *), args);
  va_end(args);

  char *result = static_cast<char *>(alloc_or_die(old_length + length + 1));
  if (old != nullptr)
    memcpy(result, old, old_length);
  va_start(args, old);
  char *end = copy_list(result + old_length, va_arg(args, const char *), args);
  va_end(args);
  *end = '\0';
  // Freed only after the copying, since a listed text may point into old.
  free(old);
  return result;
}

}  // namespace hexquill
