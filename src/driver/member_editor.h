// The archive walk's member editor for the tool: each member's ELF header
// is rewritten, and the sink is told what became of it.
#pragma once

#include "archive/member_editor.h"
#include "support/edit_context.h"

namespace hexquill {

class header_member_editor final : public member_editor {
public:
  explicit header_member_editor(const edit_context &context) : context_(context) {}

  walk_step edit_in_archive(const char *display_name, file_stream &stream, uint64_t limit) override;
  walk_step edit_file(const char *display_name, file_stream stream) override;

private:
  const edit_context &context_;
};

}  // namespace hexquill
