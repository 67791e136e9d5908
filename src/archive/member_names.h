// Member names, display names, thin-archive member paths, nested archives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_reader.h"

namespace hexquill {

// The current member's name (state->header), or null after a message.
// For a nested reference of a thin archive whose member header was found in
// the archive it names, *nested_path (when nested_path is not null)
// receives that archive's resolved path, owned by the caller; it is null
// otherwise, and such a member cannot be reached.
char *read_member_name(archive_state *state, archive_state *nested_state, char **nested_path);
// Reads the header at offset of a regular archive and decodes its name.
char *read_member_name_at(archive_state *state, int64_t offset);
char *member_display_name(const archive_state *state, const archive_state *nested_state,
                          const char *member_name);
char *thin_member_path(const char *archive_name, const char *member_name, size_t length);
// 0 when nested_state holds the archive at path open, 1 otherwise.
int open_nested_archive(archive_state *nested_state, const char *path);
const char *base_name(const char *path);

}  // namespace hexquill
