#include "report/json_writer.h"

#include <algorithm>
#include <charconv>

#include "report/json_text.h"

namespace hexquill {

void json_writer::before_value()
{
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0 || depth_ > max_depth)
    return;
  level &open = levels_[depth_ - 1];
  if (open.has_items)
    out_ += open.one_per_line ? ",\n" : ", ";
  else if (open.one_per_line)
    out_ += '\n';
  open.has_items = true;
}

void json_writer::open(char bracket, bool one_per_line)
{
  before_value();
  out_ += bracket;
  if (depth_ < max_depth)
    levels_[depth_] = {false, one_per_line};
  ++depth_;
}

void json_writer::close(char bracket)
{
  if (depth_ > 0 && depth_ <= max_depth && levels_[depth_ - 1].one_per_line)
    out_ += '\n';
  out_ += bracket;
  if (depth_ > 0)
    --depth_;
}

void json_writer::begin_object()
{
  open('{', false);
}

void json_writer::end_object()
{
  close('}');
}

void json_writer::begin_array(bool one_per_line)
{
  open('[', one_per_line);
}

void json_writer::end_array()
{
  close(']');
}

void json_writer::key(std::string_view name)
{
  before_value();
  // The keys are the code's own words, as they stand: one append.
  char quoted[64];
  if (name.size() + 4 <= sizeof quoted && is_plain_json(name)) {
    quoted[0] = '"';
    std::copy(name.begin(), name.end(), quoted + 1);
    std::copy_n("\": ", 3, quoted + 1 + name.size());
    out_.append(quoted, name.size() + 4);
  } else {
    append_json_string(out_, name);
    out_.append(": ", 2);
  }
  after_key_ = true;
}

namespace {

// The text a string is written in when it spills.
constexpr size_t piece_size = 64 * 1024;

}  // namespace

// The quotes, the start, then text through append's pieces, each spilled
// once written.
template <typename Append>
bool json_writer::in_pieces(std::string_view start, std::string_view text, size_t piece, Append append)
{
  before_value();
  out_ += '"';
  out_ += start;
  bool valid = true;
  while (!text.empty()) {
    size_t size = spill_ == nullptr ? text.size() : cut_before_character(text, piece);
    valid = append(text.substr(0, size)) && valid;
    text.remove_prefix(size);
    if (spill_ != nullptr && !text.empty())
      spill_->spill(out_);
  }
  out_ += '"';
  return valid;
}

bool json_writer::string(std::string_view text)
{
  if (spill_ == nullptr || text.size() <= piece_size) {
    before_value();
    return append_json_string(out_, text);
  }
  return in_pieces({}, text, piece_size, [this](std::string_view part) { return append_json_chars(out_, part); });
}

void json_writer::hex_string(std::string_view bytes)
{
  in_pieces({}, bytes, piece_size / 2, [this](std::string_view part) {
    append_hex(out_, part);
    return true;
  });
}

// The encoding gives only characters that JSON takes as they are. Held
// whole, a long path gets its room at once, and some for what follows, so
// that the text is not copied as it grows.
void json_writer::uri(std::string_view path)
{
  if (spill_ == nullptr && path.size() > piece_size)
    out_.reserve(out_.size() + uri_chars_size(path) + piece_size);
  in_pieces(path.starts_with('/') ? "file://" : "", path, piece_size / 3, [this](std::string_view part) {
    append_uri_chars(out_, part);
    return true;
  });
}

void json_writer::number(uint64_t value)
{
  before_value();
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void json_writer::null()
{
  before_value();
  out_ += "null";
}

void json_writer::boolean(bool value)
{
  before_value();
  out_ += value ? "true" : "false";
}

void json_writer::member_number(std::string_view name, std::optional<uint64_t> value)
{
  key(name);
  if (value)
    number(*value);
  else
    null();
}

// Only back to a mark the text has not been emptied past.
void json_writer::rewind(const mark &to)
{
  if (to.size <= out_.size())
    out_.resize(to.size);
  depth_ = to.depth;
  levels_ = to.levels;
  after_key_ = false;
}

}  // namespace hexquill
