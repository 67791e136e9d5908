#include "support/diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace hexquill {

size_t utf8_length(std::string_view text)
{
  auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = at(0);
  size_t length;
  unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;
    high = lead == 0xed ? 0x9f : 0xbf;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high)
    return 0;
  for (size_t i = 2; i < length; ++i)
    if (at(i) < 0x80 || at(i) > 0xbf)
      return 0;
  return length;
}

namespace {

// The sink's member for the kind of message: tool_message or plain_message.
using deliver_fn = void (diag_sink::*)(const char *text, size_t length);

// Formats into a stack buffer, or into the heap when the message (a long
// path, say) does not fit.
void emit(diag_sink &sink, deliver_fn deliver, const char *prefix, const char *format, va_list args)
{
  char small[512];
  size_t prefix_length = strlen(prefix);
  memcpy(small, prefix, prefix_length);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(small + prefix_length, sizeof small - prefix_length, format, args);
  size_t length = prefix_length + static_cast<size_t>(n);
  if (n >= 0 && length < sizeof small) {
    (sink.*deliver)(small, length);
  } else if (n >= 0) {
    std::vector<char> large(length + 1);
    memcpy(large.data(), prefix, prefix_length);
    vsnprintf(large.data() + prefix_length, static_cast<size_t>(n) + 1, format, again);
    (sink.*deliver)(large.data(), length);
  }
  va_end(again);
}

// How many bytes at the start of text form one control character that a
// terminal would act on (C0, DEL, C1 as a lone byte or as UTF-8), 0 when
// they form none. A byte of a well-formed character above U+009F is not one.
size_t control_length(std::string_view text)
{
  auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x20 || lead == 0x7f)
    return 1;
  if (lead < 0x80)
    return 0;
  size_t length = utf8_length(text);
  if (length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[1]) <= 0x9f)
    return 2;
  if (length == 0 && lead <= 0x9f)
    return 1;
  return 0;
}

// The bytes of the character at the start of text: a well-formed UTF-8
// sequence whole, anything else one byte.
size_t character_length(std::string_view text)
{
  size_t length = static_cast<unsigned char>(text[0]) < 0x80 ? 1 : utf8_length(text);
  return length != 0 ? length : 1;
}

// The length of the text that needs no escaping at the start of text.
size_t plain_length(std::string_view text, bool stop_at_backslash)
{
  size_t at = 0;
  while (at < text.size() && !(stop_at_backslash && text[at] == '\\') && control_length(text.substr(at)) == 0)
    at += character_length(text.substr(at));
  return at;
}

}  // namespace

bool holds_control(std::string_view text)
{
  return plain_length(text, false) != text.size();
}

std::string escaped_name(std::string_view name)
{
  std::string text;
  text.reserve(name.size());
  while (!name.empty()) {
    size_t plain = plain_length(name, true);
    text.append(name.data(), plain);
    name.remove_prefix(plain);
    if (name.empty())
      break;
    size_t length = name[0] == '\\' ? 1 : control_length(name);
    for (size_t i = 0; i < length; ++i) {
      char c = name[i];
      if (c == '\\') {
        text += "\\\\";
      } else if (c == '\n') {
        text += "\\n";
      } else if (c == '\t') {
        text += "\\t";
      } else {
        char octal[8];
        snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
        text += octal;
      }
    }
    name.remove_prefix(length);
  }
  return text;
}

std::string message_text(std::string_view text)
{
  return holds_control(text) ? escaped_name(text) : std::string(text);
}

void error(diag_sink &sink, const char *format, ...)
{
  char prefix[32];
  snprintf(prefix, sizeof prefix, "%s: Error: ", tool_name);
  va_list args;
  va_start(args, format);
  emit(sink, &diag_sink::tool_message, prefix, format, args);
  va_end(args);
}

void print_plain(diag_sink &sink, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  emit(sink, &diag_sink::plain_message, "", format, args);
  va_end(args);
}

}  // namespace hexquill
