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

// The bytes in lower-case hexadecimal.
std::string hex_text(std::string_view bytes);

// A path as a URI reference: every byte but unreserved characters and '/'
// percent-encoded; an absolute path as a file URI.
std::string path_uri(std::string_view path);

// A path as a SARIF artifact names it: relative to the current directory
// (given absolute, or empty when unknown) where it lies under it, else as
// path_uri gives it.
struct artifact_uri {
  std::string uri;
  bool relative = false;  // to the current directory
};
artifact_uri uri_for_path(std::string_view path, std::string_view current_dir);

// The current directory as a file URI that ends in '/'.
std::string directory_uri(std::string_view current_dir);

// A stable 64-bit hash (FNV-1a) of the bytes.
uint64_t stable_hash(std::string_view bytes, uint64_t hash = 0xcbf29ce484222325);

}  // namespace hexquill
