#include "report/sarif_report.h"

#include <cstdio>

#include "report/hardening_words.h"
#include "report/sarif_rules.h"

namespace hexquill {

namespace {

// Room kept for the log's end: the invocation and its notifications.
constexpr uint64_t closing_bytes = 4096;

// A rule's index in the log: the rows with a rule before this one.
size_t rule_of_row(size_t row)
{
  size_t index = 0;
  for (size_t r = 0; r < row; ++r)
    index += report_fields[r].rule_id != nullptr ? 1 : 0;
  return index;
}

// The row whose rule has the index; the failure row past them.
const report_field_row &row_of_rule(size_t index)
{
  for (const report_field_row &row : report_fields)
    if (row.rule_id != nullptr && index-- == 0)
      return row;
  return failure_row;
}

uint32_t narrow(size_t value)
{
  return static_cast<uint32_t>(value);
}

std::string count_text(uint64_t count, const char *one, const char *many)
{
  return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

// The message, and what the object was left with when a write failed
// after others had succeeded.
std::string failure_text(const object_event &event)
{
  std::string text(event.message);
  if (event.outcome == nullptr || !event.outcome->wrote_any())
    return text;
  const char *separator = "; written before the failure: ";
  for_each_changed_field(*event.outcome, [&text, &separator](const report_change &change) {
    text += separator + change_text(change);
    separator = ", ";
  });
  return text;
}

}  // namespace

sarif_report::sarif_report(const edit_request &request, report_output &output, std::string_view current_dir,
                           sarif_limits limits)
    : request_(request), output_(output), current_dir_(current_dir), limits_(limits)
{
}

void sarif_report::send()
{
  sent_bytes_ += text_.size();
  output_.write(text_);
  text_.clear();
}

void sarif_report::begin()
{
  if (begun_)
    return;
  begun_ = true;
  json_.begin_object();
  json_.member("$schema", "https://json.schemastore.org/sarif-2.1.0.json");
  json_.member("version", "2.1.0");
  json_.key("runs");
  json_.begin_array();
  json_.begin_object();
  write_sarif_tool(json_);
  if (!current_dir_.empty()) {
    json_.key("originalUriBaseIds");
    json_.begin_object();
    json_.key("%SRCROOT%");
    json_.begin_object();
    json_.member("uri", directory_uri(current_dir_));
    json_.end_object();
    json_.end_object();
  }
  json_.member("columnKind", "utf16CodeUnits");
  json_.key("results");
  json_.begin_array(true);
  send();
}

sarif_report::held_texts sarif_report::texts_of(const held_location &place) const
{
  std::string_view all = held_;
  held_texts texts;
  size_t at = place.at;
  for (auto [part, size] : {std::pair{&texts.display, place.display_size}, {&texts.member, place.member_size},
                            {&texts.holder, place.holder_size}, {&texts.text, place.text_size}}) {
    *part = all.substr(at, size);
    at += size;
  }
  if (lone_ != nullptr)
    texts.display = lone_->display_name;
  return texts;
}

void sarif_report::hold(size_t row, const object_event &event, std::string_view text, uint64_t offset,
                        uint64_t size, bool in_thin_archive)
{
  // A thin archive's own member header lies in the thin archive itself.
  std::string_view holder = event.holder == event.file || in_thin_archive ? std::string_view() : event.holder;
  std::string_view display = lone_ != nullptr ? std::string_view() : event.display_name;
  held_location place{static_cast<uint8_t>(row), narrow(held_.size()),  narrow(display.size()),
                      narrow(event.member.size()),  narrow(holder.size()), narrow(text.size()),
                      offset,                       size};
  held_ += display;
  held_ += event.member;
  held_ += holder;
  held_ += text;
  held_places_.push_back(place);
  ++held_count_[row];
}

// An archive's members gather until another file begins; a file of its
// own is held only while its call lasts.
void sarif_report::start_file(const object_event &event)
{
  write_held();
  held_members_ = event.is_member;
  if (event.is_member) {
    archive_ = event.file;
    file_ = archive_;
  } else {
    archive_.clear();
    file_ = event.file;
    lone_ = &event;
  }
  artifact_ = artifact_path_of(file_, current_dir_);
}

// Writes what is held when the object's locations would not fit beside it
// (they stay in one result), or leaves the object out when its names alone
// are longer than the log can be, and every later result with it: false.
bool sarif_report::make_room(const object_event &event, const rule_counts &adding)
{
  if (event.is_member && event.display_name.size() + event.member.size() > limits_.log_bytes) {
    write_held();
    full_ = true;
    for (uint64_t locations : adding) {
      left_out_results_ += locations != 0 ? 1 : 0;
      left_out_locations_ += locations;
    }
    return false;
  }
  bool room = held_.size() < limits_.held_bytes;
  for (size_t row = 0; row < rule_count; ++row)
    room = room && (held_count_[row] == 0 || held_count_[row] + adding[row] <= limits_.locations_per_result);
  if (!room)
    write_held();
  return true;
}

// A member joins its archive's locations; anything else is written at once.
void sarif_report::hold_object(const object_event &event)
{
  const object_outcome *outcome = event.outcome;
  bool failed = outcome == nullptr || outcome->verdict == object_verdict::failed;
  if (!failed && outcome->verdict != object_verdict::changed && outcome->unmet == 0)
    return;
  if (!event.is_member || !held_members_ || event.file != file_)
    start_file(event);
  rule_counts adding{};
  adding[failure_rule] = failed ? 1 : 0;
  if (!failed) {
    for_each_changed_field(*outcome, [&adding](const report_change &change) { ++adding[rule_of_row(change.row)]; });
    each_unmet(*outcome, [&](hardening_key key) { ++adding[rule_of_row(row_of(field_of(key)))]; });
  }
  if (make_room(event, adding)) {
    // Without a field's bytes (a failure, an absent property) the place is
    // where the object starts.
    uint64_t base = outcome != nullptr ? outcome->base : 0;
    if (failed)
      hold(failure_rule, event, failure_text(event), base, 0);
    else {
      for_each_changed_field(*outcome, [&](const report_change &change) {
        hold(rule_of_row(change.row), event, change_text(change), change.offset.value_or(base),
             change.offset ? change.size : 0, change.in_thin_archive);
      });
      // A requirement is of the whole object: located at its start.
      each_unmet(*outcome, [&](hardening_key key) {
        hold(rule_of_row(row_of(field_of(key))), event, requirement_text(*outcome, request_, key), base, 0);
      });
    }
    for (size_t row = 0; row < rule_count; ++row)
      held_objects_[row] += adding[row] != 0 ? 1 : 0;
  }
  if (!event.is_member) {
    write_held();
    lone_ = nullptr;
    file_ = {};
    artifact_ = {};
  }
}

void sarif_report::object_done(const object_event &event)
{
  begin();
  hold_object(event);
}

// Each rule's locations as one result, in the rules' order.
void sarif_report::write_held()
{
  for (size_t row = 0; row < rule_count; ++row)
    if (held_count_[row] != 0)
      write_result(row);
  held_.clear();
  held_places_.clear();
  held_count_.fill(0);
  held_objects_.fill(0);
}

// The result's bytes are at least its paths': a name longer than the log
// can hold is left out before it is written (and copied).
uint64_t sarif_report::least_bytes(size_t row) const
{
  uint64_t bytes = 0;
  for (const held_location &place : held_places_)
    if (place.row == row)
      bytes += place.holder_size != 0 ? artifact_path_of(texts_of(place).holder, current_dir_).path.size()
                                      : artifact_.path.size();
  return bytes;
}

// Whole or not at all: a result that would pass the limits is taken back.
void sarif_report::write_result(size_t row)
{
  uint64_t locations = held_count_[row];
  bool fits = !full_ && results_ < limits_.results &&
              sent_bytes_ + text_.size() + least_bytes(row) + closing_bytes <= limits_.log_bytes;
  if (fits) {
    json_writer::mark before = json_.here();
    write_result_body(row);
    fits = sent_bytes_ + text_.size() + closing_bytes <= limits_.log_bytes;
    if (!fits)
      json_.rewind(before);
  }
  if (!fits) {
    full_ = true;
    ++left_out_results_;
    left_out_locations_ += locations;
    return;
  }
  ++results_;
  if (held_objects_[row] > 1) {
    ++grouped_results_;
    grouped_objects_ += held_objects_[row];
  }
  send();
}

void sarif_report::write_result_body(size_t row)
{
  // One text for all the locations goes in the message, else in each.
  bool same_text = true;
  std::string_view first_text;
  bool first = true;
  for (const held_location &place : held_places_) {
    if (place.row != row)
      continue;
    std::string_view text = texts_of(place).text;
    same_text = same_text && (first || text == first_text);
    first_text = first ? text : first_text;
    first = false;
  }
  json_.begin_object();
  const report_field_row &rule = row_of_rule(row);
  json_.member("ruleId", rule.rule_id);
  json_.member_number("ruleIndex", row);
  bool failed = row == failure_rule;
  bool unmet = !failed && rule.id.part == field_part::hardening;
  json_.member("level", failed                                                 ? "error"
                        : unmet || request_.writes == write_policy::check_only ? "warning"
                                                                               : "note");
  write_message(row, same_text);
  json_.key("locations");
  json_.begin_array();
  for (const held_location &place : held_places_)
    if (place.row == row)
      write_location(place, !same_text);
  json_.end_array();
  write_fingerprint(row);
  json_.end_object();
}

// The message counts objects: a reference's member has a header in each
// archive, two locations under one rule.
void sarif_report::write_message(size_t row, bool same_text)
{
  const held_location *first = nullptr;
  for (const held_location &place : held_places_)
    if (first == nullptr && place.row == row)
      first = &place;
  held_texts texts = texts_of(*first);
  uint64_t objects = held_objects_[row];
  bool failed = row == failure_rule;
  bool unmet = !failed && row_of_rule(row).id.part == field_part::hardening;
  const char *word = unmet                                         ? "short of --require"
                     : request_.writes == write_policy::check_only ? "would change"
                                                                   : "changed";
  std::string text;
  if (objects == 1 && failed) {
    text = texts.text;
  } else if (objects == 1) {
    text = std::string(texts.display) + ": " + word +
           (same_text ? ": " + std::string(texts.text) : std::string("; each location gives one header's change"));
  } else {
    text = std::string(file_) + ": " + count_text(objects, "member", "members") + ' ' + (failed ? "failed" : word);
    if (same_text)
      text += ": " + std::string(texts.text);
    else
      text += failed ? "; each location gives one member's message" : "; each location gives one member's change";
  }
  json_.key("message");
  json_.begin_object();
  json_.member("text", text);
  json_.end_object();
}

// The file, the field's bytes (or the object's start), the member.
void sarif_report::write_location(const held_location &place, bool with_text)
{
  held_texts texts = texts_of(place);
  json_.begin_object();
  json_.key("physicalLocation");
  json_.begin_object();
  // The file that holds the bytes, where the region counts.
  artifact_path artifact = texts.holder.empty() ? artifact_ : artifact_path_of(texts.holder, current_dir_);
  json_.key("artifactLocation");
  json_.begin_object();
  json_.key("uri");
  json_.uri(artifact.path);
  if (artifact.relative)
    json_.member("uriBaseId", "%SRCROOT%");
  json_.end_object();
  json_.key("region");
  json_.begin_object();
  json_.member_number("byteOffset", place.offset);
  json_.member_number("byteLength", place.size);
  json_.end_object();
  json_.end_object();
  if (with_text) {
    json_.key("message");
    json_.begin_object();
    json_.member("text", texts.text);
    json_.end_object();
  }
  if (held_members_) {
    json_.key("logicalLocations");
    json_.begin_array();
    json_.begin_object();
    json_.member("name", texts.member);
    json_.member("fullyQualifiedName", texts.display);
    json_.member("kind", "module");
    json_.end_object();
    json_.end_array();
  }
  json_.end_object();
}

// Stable for one file, (first) member and rule: a hash of those bytes, in
// the form of the key by which the code-scanning service follows an alert
// from one upload to the next.
void sarif_report::write_fingerprint(size_t row)
{
  std::string_view member;
  for (const held_location &place : held_places_)
    if (place.row == row) {
      member = texts_of(place).member;
      break;
    }
  uint64_t hash = stable_hash(file_);
  hash = stable_hash(std::string_view("\0", 1), hash);
  hash = stable_hash(member, hash);
  hash = stable_hash(std::string_view("\0", 1), hash);
  hash = stable_hash(row_of_rule(row).rule_id, hash);
  char text[24];
  snprintf(text, sizeof text, "%016llx:1", static_cast<unsigned long long>(hash));
  json_.key("partialFingerprints");
  json_.begin_object();
  json_.member("primaryLocationLineHash", text);
  json_.end_object();
}

// What the log groups or leaves out, so that a reader of the log alone
// knows.
void sarif_report::write_notifications(bool stopped)
{
  if (grouped_results_ == 0 && left_out_results_ == 0)
    return;
  auto note = [this](const char *level, const std::string &text) {
    json_.begin_object();
    json_.member("level", level);
    json_.key("message");
    json_.begin_object();
    json_.member("text", text);
    json_.end_object();
    json_.end_object();
  };
  json_.key("toolExecutionNotifications");
  json_.begin_array();
  if (grouped_results_ != 0)
    note("note", count_text(grouped_results_, "result groups", "results group") + " the members of one archive " +
                     "under one rule, up to " + std::to_string(limits_.locations_per_result) +
                     " locations each (" + count_text(grouped_objects_, "member", "members") + " in all).");
  if (left_out_results_ != 0)
    note("warning", count_text(left_out_results_, "result", "results") + " (" +
                        count_text(left_out_locations_, "location", "locations") +
                        (left_out_results_ == 1 ? ") is" : ") are") + " left out: the log holds at most " +
                        std::to_string(limits_.results) + " results and " + std::to_string(limits_.log_bytes) +
                        " bytes. The exit status and the text and JSON reports count every object" +
                        (stopped ? " done before the stop." : "."));
  json_.end_array();
}

void sarif_report::run_done(const run_tally &, int exit_status, int stop_signal)
{
  begin();
  write_held();
  json_.end_array();
  json_.key("invocations");
  json_.begin_array();
  json_.begin_object();
  if (stop_signal != 0) {
    // Ended by the signal, the process has no exit code.
    json_.key("executionSuccessful");
    json_.boolean(false);
    json_.member("exitSignalName", stop_signal_name(stop_signal));
    json_.member_number("exitSignalNumber", static_cast<uint64_t>(stop_signal));
  } else {
    json_.member_number("exitCode", static_cast<uint64_t>(exit_status));
    // --check's 2 is a finding, not a failure of the run.
    json_.key("executionSuccessful");
    json_.boolean(exit_status != 1);
  }
  write_notifications(stop_signal != 0);
  json_.end_object();
  json_.end_array();
  json_.end_object();
  json_.end_array();
  json_.end_object();
  json_.line_break();
  send();
}

}  // namespace hexquill
