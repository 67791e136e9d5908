// Text for machine-read formats: JSON strings that are always valid UTF-8,
// and URI references for paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hexquill {

// Appends text as a JSON string with its quotes: control characters
// escaped, each byte that is not part of valid UTF-8 replaced by U+FFFD.
// False when something was replaced.
bool append_json_string(std::string &out, std::string_view text);

// , "key": and the value, null when there is none.
void append_key(std::string &out, const char *key);
void append_key_number(std::string &out, const char *key, std::optional<uint64_t> value);

// The bytes in lower-case hexadecimal.
std::string hex_text(std::string_view bytes);

// A path as a URI reference: every byte but unreserved characters and '/'
// percent-encoded; an absolute path as a file URI.
std::string path_uri(std::string_view path);

// A stable 64-bit hash (FNV-1a) of the bytes.
uint64_t stable_hash(std::string_view bytes, uint64_t hash = 0xcbf29ce484222325);

}  // namespace hexquill
