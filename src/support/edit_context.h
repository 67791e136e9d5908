// Everything one edit needs that is not the file itself: the request, where
// messages go and how files are opened. Owned by the caller, passed down.
#pragma once

#include "support/diag.h"
#include "support/edit_request.h"
#include "support/file_opener.h"

namespace hexquill {

struct edit_context {
  const edit_request &request;
  diag_sink &sink;
  const file_opener &opener;
};

}  // namespace hexquill
