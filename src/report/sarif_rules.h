// The SARIF log's tool: its name, version and rules, one per field of the
// report's table that has a rule, in its order (the hardening readings
// --require judges among them), and one for failures last, each with its
// default level, how code scanning ranks it, and help that puts rebuilding
// first.
#pragma once

#include "report/json_writer.h"

namespace hexquill {

// "tool": {"driver": {...}} as a member of the run being written.
void write_sarif_tool(json_writer &json);

}  // namespace hexquill
