// JSON text written value by value: the writer puts the commas and the
// ": " between keys and values itself, so that no caller splices
// separators. Members and elements are separated by ", ", as every line
// of the JSON report and the SARIF log has them; an array may put each
// element on a line of its own instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hexquill {

// Where a writer hands its text while it writes a long string, so that the
// string is escaped straight into the output and never held whole: the
// text so far goes out and is emptied.
class json_spill {
public:
  virtual void spill(std::string &text) = 0;

protected:
  ~json_spill() = default;
};

class json_writer {
public:
  // Appends to out. The caller may write out and empty the text between
  // values: the writer keeps the nesting. With a spill, a long string
  // goes out in pieces as it is written (and cannot be taken back).
  explicit json_writer(std::string &out, json_spill *spill = nullptr) : out_(out), spill_(spill) {}

  void begin_object();
  void end_object();
  // one_per_line: a newline before each element and before the ']'.
  void begin_array(bool one_per_line = false);
  void end_array();
  // A member's key; its value comes next.
  void key(std::string_view name);
  // False when bytes that are not UTF-8 were replaced.
  bool string(std::string_view text);
  // The bytes in lower-case hexadecimal, as a string.
  void hex_string(std::string_view bytes);
  // A path as a URI reference (path_uri), as a string.
  void uri(std::string_view path);
  void number(uint64_t value);
  void null();
  void boolean(bool value);

  // A key and its value in one.
  void member(std::string_view name, std::string_view text)
  {
    key(name);
    string(text);
  }
  void member_number(std::string_view name, std::optional<uint64_t> value);

  void line_break() { out_ += '\n'; }

  // Where the text and the nesting stand, so that a value written after it
  // can be taken back whole (one that would not fit a budget).
  struct level {
    bool has_items = false;
    bool one_per_line = false;
  };
  // Deeper than any value the tool writes: the nesting is fixed by code.
  static constexpr size_t max_depth = 16;
  struct mark {
    size_t size = 0;
    size_t depth = 0;
    std::array<level, max_depth> levels{};
  };
  mark here() const { return {out_.size(), depth_, levels_}; }
  void rewind(const mark &to);

private:
  void before_value();
  void open(char bracket, bool one_per_line);
  void close(char bracket);
  template <typename Append>
  bool in_pieces(std::string_view start, std::string_view text, size_t piece, Append append);

  std::string &out_;
  json_spill *spill_;
  std::array<level, max_depth> levels_{};
  size_t depth_ = 0;
  bool after_key_ = false;
};

}  // namespace hexquill
