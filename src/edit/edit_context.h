// Everything one edit needs that is not the file itself: the request, where
// messages go and how files are opened. Owned by the caller, passed down.
#pragma once

#include <csignal>

#include "support/diag.h"
#include "edit/edit_request.h"
#include "edit/object_outcome.h"
#include "support/file_opener.h"
#include "support/file_turn.h"
#include "support/stop_flag.h"

namespace hexquill {

struct edit_context {
  const edit_request &request;
  diag_sink &sink;
  const file_opener &opener;
  // Set (to the signal's number) when a stop was asked for; checked between
  // objects, never inside one. Null when nothing can ask.
  const volatile sig_atomic_t *stop = nullptr;
  // Where each object's outcome goes; null when nobody counts them.
  outcome_sink *results = nullptr;
  // Where each open of this file argument's edit waits for its turn at
  // the file; null when no other edit runs beside it.
  file_turn *turn = nullptr;

  bool stop_asked() const { return stop_requested(stop); }
  void object_done(const object_name &name, const object_outcome &outcome) const
  {
    if (results != nullptr)
      results->object_done(name, outcome);
  }
};

}  // namespace hexquill
