// The archive walk's member handler for the tool: each member's object is
// edited as any object is, and its outcome goes to the context.
#pragma once

#include "archive/member_handler.h"
#include "edit/edit_context.h"

namespace hexquill {

class archive_member_editor final : public member_handler {
public:
  explicit archive_member_editor(const edit_context &context) : context_(context) {}

  walk_step edit_in_archive(const char *display_name, file_stream &stream, uint64_t limit) override;
  walk_step edit_member_file(const char *display_name, file_stream stream) override;

private:
  const edit_context &context_;
};

}  // namespace hexquill
