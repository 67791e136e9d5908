#include "report/json_text.h"

#include <array>
#include <cstdio>

#include "support/diag.h"

namespace hexquill {

namespace {

// Printable ASCII but the quote and the backslash: the bytes that a JSON
// string takes as they are. A table, since every byte of every name is
// looked up.
constexpr std::array<bool, 256> plain_bytes = [] {
  std::array<bool, 256> table{};
  for (int byte = 0x20; byte < 0x7f; ++byte)
    table[byte] = byte != '"' && byte != '\\';
  return table;
}();

size_t plain_run(std::string_view text, size_t from)
{
  size_t end = from;
  while (end < text.size() && plain_bytes[static_cast<unsigned char>(text[end])])
    ++end;
  return end;
}

void append_escape(std::string &out, unsigned code)
{
  char escape[8];
  snprintf(escape, sizeof escape, "\\u%04x", code);
  out += escape;
}

}  // namespace

bool append_json_string(std::string &out, std::string_view text)
{
  out += '"';
  bool valid = append_json_chars(out, text);
  out += '"';
  return valid;
}

bool is_plain_json(std::string_view text)
{
  return plain_run(text, 0) == text.size();
}

bool append_json_chars(std::string &out, std::string_view text)
{
  bool valid = true;
  for (size_t i = 0; i < text.size();) {
    // Printable ASCII, most of every name, goes out as one run.
    size_t plain = plain_run(text, i);
    out.append(text.data() + i, plain - i);
    i = plain;
    if (i == text.size())
      break;
    auto byte = static_cast<unsigned char>(text[i]);
    size_t length = byte < 0x80 ? 1 : utf8_length(text.substr(i));
    if (length == 0) {
      out += "\xef\xbf\xbd";
      valid = false;
      ++i;
    } else if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
      ++i;
    } else if (byte == '\n') {
      out += "\\n";
      ++i;
    } else if (byte == '\t') {
      out += "\\t";
      ++i;
    } else if (byte < 0x20 || byte == 0x7f) {
      append_escape(out, byte);
      ++i;
    } else if (byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      // The C1 controls are escaped too, so that no terminal acts on them.
      append_escape(out, static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return valid;
}

size_t cut_before_character(std::string_view text, size_t size)
{
  if (size >= text.size())
    return text.size();
  // A character starts at most 3 bytes before the cut; past that, or with
  // no start byte there, no character is cut.
  size_t cut = size;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80; ++back)
    --cut;
  return (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80 || cut == 0 ? size : cut;
}

void append_hex(std::string &out, std::string_view bytes)
{
  static constexpr char digits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
}

namespace {

bool is_uri_plain(unsigned char byte)
{
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
}

}  // namespace

size_t uri_chars_size(std::string_view path)
{
  size_t size = 0;
  for (char c : path)
    size += is_uri_plain(static_cast<unsigned char>(c)) ? 1 : 3;
  return size;
}

void append_uri_chars(std::string &out, std::string_view path)
{
  static constexpr char digits[] = "0123456789ABCDEF";
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (is_uri_plain(byte)) {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
}

std::string path_uri(std::string_view path)
{
  std::string uri = path.starts_with('/') ? "file://" : "";
  uri.reserve(uri.size() + uri_chars_size(path));
  append_uri_chars(uri, path);
  return uri;
}

artifact_path artifact_path_of(std::string_view path, std::string_view current_dir)
{
  if (!path.starts_with('/'))
    return {path, true};
  std::string_view dir = current_dir;
  while (dir.ends_with('/'))
    dir.remove_suffix(1);
  // "/" itself holds every absolute path.
  if (!current_dir.starts_with('/') || !path.starts_with(dir) || path.size() <= dir.size() + 1 ||
      path[dir.size()] != '/')
    return {path, false};
  std::string_view rest = path.substr(dir.size());
  while (rest.starts_with('/'))
    rest.remove_prefix(1);
  // Past a link, ".." leaves by another way than the URI's.
  if (rest.empty() || rest == ".." || rest.starts_with("../") || rest.find("/../") != std::string_view::npos ||
      rest.ends_with("/.."))
    return {path, false};
  return {rest, true};
}

std::string directory_uri(std::string_view current_dir)
{
  std::string uri = path_uri(current_dir);
  if (!uri.ends_with('/'))
    uri += '/';
  return uri;
}

uint64_t stable_hash(std::string_view bytes, uint64_t hash)
{
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  }
  return hash;
}

}  // namespace hexquill
