// The archive walk's member handler for the tool: each member's object is
// edited as any object is, and its outcome goes to the context.
#pragma once

#include "archive/member_handler.h"
#include "edit/edit_context.h"

namespace hexquill {

class archive_member_editor final : public member_handler {
public:
  explicit archive_member_editor(const edit_context &context) : context_(context) {}

  after_member edit_in_archive(const char *display_name, file_stream &stream, extent object) override;
  after_member edit_member_file(const char *display_name, file_stream stream) override;
  void not_reached(const char *name) override;
  status close_edited(file_stream &stream, const char *name) override;

private:
  const edit_context &context_;
};

}  // namespace hexquill
