#include "support/system_error.h"

#include <cstdio>
#include <cstring>

namespace hexquill {

namespace {

// strerror_r comes in two forms: the POSIX one returns 0 or an error
// number and always fills the buffer; the GNU one returns the text, which
// may be a constant of its own instead of the buffer.
[[maybe_unused]] const char *chosen_text(int result, const char *buffer)
{
  return result == 0 ? buffer : nullptr;
}

[[maybe_unused]] const char *chosen_text(const char *result, const char *)
{
  return result;
}

}  // namespace

error_text system_error_text(int errnum)
{
  error_text result;
  result.text[0] = '\0';
  const char *text = chosen_text(strerror_r(errnum, result.text, sizeof result.text), result.text);
  if (text == nullptr)
    snprintf(result.text, sizeof result.text, "Unknown error %d", errnum);
  else if (text != result.text)
    snprintf(result.text, sizeof result.text, "%s", text);
  return result;
}

}  // namespace hexquill
