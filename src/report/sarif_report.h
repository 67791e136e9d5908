// --report=sarif: one SARIF 2.1.0 log on standard output, written as the
// run goes: the tool and its rules first, one result per object and rule
// that changed (or would) and per failure, the invocation last.
//
// The log stays within what code scanning takes and shows: the members of
// one archive under one rule share a result of up to 100 locations; the
// log is one run, so that no two runs share the keys by which the service
// tells runs apart; after 25,000 results, or once the log would pass a
// size whose gzip surely stays under 10 MB, further results are left out.
// The invocation says what was grouped or left out. Only one archive's
// locations are held at a time, within a fixed number of bytes; a file of
// its own is written from its event, its name never copied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/json_text.h"
#include "report/json_writer.h"
#include "report/report.h"
#include "report/report_fields.h"
#include "report/run_report.h"
#include "edit/edit_request.h"

namespace hexquill {

struct sarif_limits {
  uint64_t results = 25000;
  uint64_t locations_per_result = 100;
  // Every byte of the log, the closing part included: gzip adds only a few
  // bytes to text it cannot compress, so the upload stays under 10 MB.
  uint64_t log_bytes = 9'500'000;
  size_t held_bytes = size_t{128} << 10;  // of the locations waiting for their result
};

class sarif_report final : public report_writer {
public:
  // current_dir: absolute, or empty when unknown; paths under it are given
  // relative to it.
  sarif_report(const edit_request &request, report_output &output, std::string_view current_dir,
               sarif_limits limits = {});
  void object_done(const object_event &event) override;
  void run_done(const run_tally &tally, int exit_status, int stop_signal) override;

private:
  // The rules of the rows that have one, in their order, then the
  // failure rule; a location is held under its rule's index.
  static constexpr size_t failure_rule = rule_count_of_rows();
  static constexpr size_t rule_count = failure_rule + 1;
  using rule_counts = std::array<uint64_t, rule_count>;

  // One location waiting for its result: a field's place, or an object's
  // start; its texts lie in held_ one after another (a file of its own's
  // display name is its event's).
  struct held_location {
    uint8_t row = 0;
    uint32_t at = 0;
    uint32_t display_size = 0;
    uint32_t member_size = 0;
    uint32_t holder_size = 0;
    uint32_t text_size = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  struct held_texts {
    std::string_view display;  // the object as messages name it
    std::string_view member;   // empty for a file of its own
    std::string_view holder;   // the file that holds the bytes; empty for the file itself
    std::string_view text;     // the change, or the failure's message
  };
  held_texts texts_of(const held_location &place) const;

  void begin();
  void hold_object(const object_event &event);
  bool make_room(const object_event &event, const rule_counts &adding);
  void start_file(const object_event &event);
  void hold(size_t row, const object_event &event, std::string_view text, uint64_t offset, uint64_t size,
            bool in_thin_archive = false);
  void write_held();
  uint64_t least_bytes(size_t row) const;
  void write_result(size_t row);
  void write_result_body(size_t row);
  void write_message(size_t row, bool same_text);
  void write_location(const held_location &place, bool with_text);
  void write_fingerprint(size_t row);
  void write_notifications(bool stopped);
  void send();

  const edit_request &request_;
  report_output &output_;
  std::string current_dir_;
  sarif_limits limits_;
  std::string text_;  // what is written and not yet sent; reused
  json_writer json_{text_};
  bool begun_ = false;
  uint64_t sent_bytes_ = 0;
  uint64_t results_ = 0;
  bool full_ = false;  // a result did not fit: every later one is left out too
  uint64_t left_out_results_ = 0;
  uint64_t left_out_locations_ = 0;
  uint64_t grouped_results_ = 0;
  uint64_t grouped_objects_ = 0;

  // The file (an archive, or a file of its own) whose locations are held:
  // an archive's path is kept in archive_, a file of its own is its
  // event's, lone_, while it is written.
  std::string archive_;
  std::string_view file_;
  const object_event *lone_ = nullptr;
  bool held_members_ = false;
  artifact_path artifact_;  // of file_
  std::string held_;
  std::vector<held_location> held_places_;
  rule_counts held_count_{};    // locations
  rule_counts held_objects_{};  // objects: a nested member may have two headers
};

}  // namespace hexquill
