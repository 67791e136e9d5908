// Diagnostics: every message of the tool goes through error().
#pragma once

namespace hexquill {

// The tool's own name; never taken from the argument vector.
extern const char tool_name[];

// Flushes standard output, then writes "<tool>: Error: " and the message to
// standard error. The message carries its own trailing newline.
[[gnu::format(printf, 1, 2)]] void error(const char *format, ...);

}  // namespace hexquill
