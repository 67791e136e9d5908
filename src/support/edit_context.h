// Everything one edit needs that is not the file itself: the request, where
// messages go and how files are opened. Owned by the caller, passed down.
#pragma once

#include <csignal>

#include "support/diag.h"
#include "support/edit_request.h"
#include "support/file_opener.h"

namespace hexquill {

struct edit_context {
  const edit_request &request;
  diag_sink &sink;
  const file_opener &opener;
  // Set (to the signal's number) when a stop was asked for; checked between
  // objects, never inside one. Null when nothing can ask.
  const volatile sig_atomic_t *stop = nullptr;

  bool stop_asked() const { return stop != nullptr && *stop != 0; }
};

}  // namespace hexquill
