// The archive walk's member handler for the tool: each member's object is
// edited as any object is, under --deterministic its headers too, and its
// outcome goes to the context under the member's name.
#pragma once

#include "archive/member_handler.h"
#include "edit/edit_context.h"

namespace hexquill {

class archive_member_editor final : public member_handler {
public:
  // archive_path: the archive as the command line gave it.
  archive_member_editor(const edit_context &context, const char *archive_path)
      : context_(context), archive_path_(archive_path)
  {
  }

  after_member edit_in_archive(const member_label &label, file_stream &stream, extent object,
                               const member_headers &headers) override;
  after_member edit_member_file(const member_label &label, file_stream stream, const member_headers &headers) override;
  after_member edit_special_header(const member_label &label, const header_in_stream &header) override;
  void not_reached(const member_label &label) override;
  status close_edited(file_stream &stream, const char *name) override;

private:
  object_name name_of(const member_label &label) const;
  after_member member_done(const member_label &label, const object_outcome &outcome) const;
  status edit_headers(const member_label &label, const member_headers &headers, object_outcome &record) const;

  const edit_context &context_;
  const char *archive_path_;
};

}  // namespace hexquill
