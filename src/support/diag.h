// Diagnostics. Messages go to a sink that the caller owns: the tool's own
// writes to standard error, tests and fuzzers collect them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hexquill {

// The tool's own name; never taken from the argument vector.
inline constexpr char tool_name[] = "hexquill";

class diag_sink {
public:
  // A message of the tool, "<tool>: Error: ..." with its newline.
  virtual void tool_message(const char *text, size_t length) = 0;
  // A message of the option scanner or the response-file expander, which
  // carry their own prefix.
  virtual void plain_message(const char *text, size_t length) = 0;

protected:
  ~diag_sink() = default;
};

// The length of the well-formed UTF-8 sequence at the start of text, 0 when
// it does not start one (ASCII, overlong forms and surrogates do not).
size_t utf8_length(std::string_view text);

// A name with every control character and backslash escaped (\n, \t, \\,
// else each byte as three octal digits), so that a line is one object and
// nothing reaches a terminal that it would act on. Controls are C0, DEL and
// C1, the last both as a lone byte and as UTF-8; any other well-formed
// UTF-8 stays as it is.
std::string escaped_name(std::string_view name);

// Whether text holds a control character as escaped_name sees one.
bool holds_control(std::string_view text);

// Outside text (a name, an option value) as a message shows it: as it
// stands, or escaped as a whole when it holds a control character, as the
// console escapes a whole message.
std::string message_text(std::string_view text);

// "<tool>: Error: " and the formatted message, as one tool message. The
// message carries its own trailing newline.
[[gnu::format(printf, 2, 3)]] void error(diag_sink &sink, const char *format, ...);

// The formatted message as it stands, as one plain message.
[[gnu::format(printf, 2, 3)]] void print_plain(diag_sink &sink, const char *format, ...);

}  // namespace hexquill
