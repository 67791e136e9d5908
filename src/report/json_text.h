// Text for machine-read formats: JSON strings that are always valid UTF-8,
// and URI references for paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hexquill {

// Appends text as a JSON string with its quotes: control characters
// escaped, each byte that is not part of valid UTF-8 replaced by U+FFFD.
// False when something was replaced.
bool append_json_string(std::string &out, std::string_view text);
// Whether text needs no escape at all.
bool is_plain_json(std::string_view text);
// The same without the quotes, for a string written in pieces: a piece
// ends before a byte that begins a character (cut_before_character).
bool append_json_chars(std::string &out, std::string_view text);
// Where to end a piece of text at most size bytes long so that no UTF-8
// character is cut: size, or before the character that size would cut.
size_t cut_before_character(std::string_view text, size_t size);

// The bytes in lower-case hexadecimal, appended.
void append_hex(std::string &out, std::string_view bytes);

// A path as a URI reference: every byte but unreserved characters and '/'
// percent-encoded; an absolute path as a file URI.
std::string path_uri(std::string_view path);
// The encoded bytes alone, appended, and how many they are.
void append_uri_chars(std::string &out, std::string_view path);
size_t uri_chars_size(std::string_view path);

// A path as a SARIF artifact names it: the part of it that path_uri
// encodes, relative to the current directory (given absolute, or empty
// when unknown) where it lies under it, else the whole path. A view of
// path, so that a long one is encoded straight into the log.
struct artifact_path {
  std::string_view path;
  bool relative = false;  // to the current directory
};
artifact_path artifact_path_of(std::string_view path, std::string_view current_dir);

// The current directory as a file URI that ends in '/'.
std::string directory_uri(std::string_view current_dir);

// A stable 64-bit hash (FNV-1a) of the bytes.
uint64_t stable_hash(std::string_view bytes, uint64_t hash = 0xcbf29ce484222325);

}  // namespace hexquill
