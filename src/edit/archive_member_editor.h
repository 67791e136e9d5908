// The archive walk's member handler for the tool: each member's object is
// edited as any object is, under --deterministic with its headers in the
// same record, and its outcome goes to the context under the member's
// name. One record serves every member in turn.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "archive/member_handler.h"
#include "edit/edit_context.h"
#include "edit/field_writer.h"
#include "edit/object_write.h"
#include "support/field_change.h"

namespace hexquill {

struct member_header_step;

class archive_member_editor final : public member_handler {
public:
  // archive_path: the archive as the command line gave it.
  archive_member_editor(const edit_context &context, const char *archive_path)
      : context_(context), archive_path_(archive_path), archive_name_(archive_path)
  {
  }

  after_member edit_in_archive(const member_label &label, file_stream &stream, extent object,
                               const member_headers &headers) override;
  after_member edit_member_file(const member_label &label, file_stream stream, const member_headers &headers) override;
  after_member edit_special_header(const member_label &label, const header_in_stream &header) override;
  void not_reached(const member_label &label) override;
  status close_edited(file_stream &stream, const char *name) override;

  // What was written through stream, as a failed close names it.
  std::string written_through(const file_stream &stream) const;

private:
  object_name name_of(const member_label &label) const;
  after_member member_done(const member_label &label, const object_outcome &outcome);
  object_outcome edit_member(const member_label &label, object_in_stream object, const member_headers &headers);
  void note_written(const file_stream *object_stream, const member_header_step *headers);

  const edit_context &context_;
  const char *archive_path_;
  std::string_view archive_name_;  // archive_path_, measured once
  change_list record_;
  // The fields written through each archive's stream, for its close.
  struct stream_fields {
    const file_stream *stream = nullptr;
    part_set fields = 0;
  };
  std::array<stream_fields, 4> written_{};
};

}  // namespace hexquill
