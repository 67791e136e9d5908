// Texts of system error numbers. strerror may share one buffer between
// threads; this copies the text into storage of the caller's.
#pragma once

namespace hexquill {

struct error_text {
  char text[256];
  const char *c_str() const { return text; }
};

// The system's text for errnum, in the current message locale, as strerror
// gives it. The text lives as long as the returned value (for a call's
// argument: until the end of that call).
error_text system_error_text(int errnum);

}  // namespace hexquill
