#include "support/diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>


namespace hexquill {

namespace {

enum class message_kind { tool, plain };

void deliver(diag_sink &sink, message_kind kind, const char *text, size_t length)
{
  if (kind == message_kind::tool)
    sink.tool_message(text, length);
  else
    sink.plain_message(text, length);
}

// Formats into a stack buffer, or into the heap when the message (a long
// path, say) does not fit.
void emit(diag_sink &sink, message_kind kind, const char *prefix, const char *format, va_list args)
{
  char small[512];
  size_t prefix_length = strlen(prefix);
  memcpy(small, prefix, prefix_length);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(small + prefix_length, sizeof small - prefix_length, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  size_t length = prefix_length + static_cast<size_t>(n);
  if (length < sizeof small) {
    va_end(again);
    deliver(sink, kind, small, length);
    return;
  }
  std::vector<char> large(length + 1);
  memcpy(large.data(), prefix, prefix_length);
  vsnprintf(large.data() + prefix_length, static_cast<size_t>(n) + 1, format, again);
  va_end(again);
  deliver(sink, kind, large.data(), length);
}

}  // namespace

std::string escaped_name(std::string_view name)
{
  std::string text;
  text.reserve(name.size());
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char octal[8];
      snprintf(octal, sizeof octal, "\\%03o", byte);
      text += octal;
    } else {
      text += c;
    }
  }
  return text;
}

void stderr_sink::tool_message(const char *text, size_t length)
{
  fflush(stdout);
  fwrite(text, 1, length, stderr);
}

void stderr_sink::plain_message(const char *text, size_t length)
{
  fwrite(text, 1, length, stderr);
}

void error(diag_sink &sink, const char *format, ...)
{
  char prefix[32];
  snprintf(prefix, sizeof prefix, "%s: Error: ", tool_name);
  va_list args;
  va_start(args, format);
  emit(sink, message_kind::tool, prefix, format, args);
  va_end(args);
}

void print_plain(diag_sink &sink, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  emit(sink, message_kind::plain, "", format, args);
  va_end(args);
}

}  // namespace hexquill
