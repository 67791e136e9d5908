#include "report/json_text.h"

#include <cstdio>

#include "support/diag.h"

namespace hexquill {

namespace {

bool is_plain(unsigned char byte)
{
  return byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\';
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
  bool valid = true;
  out += '"';
  for (size_t i = 0; i < text.size();) {
    // Printable ASCII, most of every name, goes out as one run.
    size_t plain = i;
    while (plain < text.size() && is_plain(static_cast<unsigned char>(text[plain])))
      ++plain;
    out.append(text.substr(i, plain - i));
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
  out += '"';
  return valid;
}

std::string hex_text(std::string_view bytes)
{
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

std::string path_uri(std::string_view path)
{
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string uri = path.starts_with('/') ? "file://" : "";
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                 byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += digits[byte >> 4];
      uri += digits[byte & 15];
    }
  }
  return uri;
}

artifact_uri uri_for_path(std::string_view path, std::string_view current_dir)
{
  if (!path.starts_with('/'))
    return {path_uri(path), true};
  std::string_view dir = current_dir;
  while (dir.ends_with('/'))
    dir.remove_suffix(1);
  // "/" itself holds every absolute path.
  if (!current_dir.starts_with('/') || !path.starts_with(dir) || path.size() <= dir.size() + 1 ||
      path[dir.size()] != '/')
    return {path_uri(path), false};
  std::string_view rest = path.substr(dir.size());
  while (rest.starts_with('/'))
    rest.remove_prefix(1);
  // Past a link, ".." leaves by another way than the URI's.
  if (rest.empty() || rest == ".." || rest.starts_with("../") || rest.find("/../") != std::string_view::npos ||
      rest.ends_with("/.."))
    return {path_uri(path), false};
  return {path_uri(rest), true};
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
