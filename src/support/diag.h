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

// Standard error. A tool message first flushes standard output, so that
// both streams keep their order on a terminal.
class stderr_sink final : public diag_sink {
public:
  void tool_message(const char *text, size_t length) override;
  void plain_message(const char *text, size_t length) override;
};

// A name with every control character and backslash escaped (\n, \t, \\,
// else three octal digits), so that a line is one object.
std::string escaped_name(std::string_view name);

// "<tool>: Error: " and the formatted message, as one tool message. The
// message carries its own trailing newline.
[[gnu::format(printf, 2, 3)]] void error(diag_sink &sink, const char *format, ...);

// The formatted message as it stands, as one plain message.
[[gnu::format(printf, 2, 3)]] void print_plain(diag_sink &sink, const char *format, ...);

}  // namespace hexquill
