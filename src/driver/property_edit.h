// --mark and --unmark, and the x86 feature options: the names --mark
// takes, how the report spells a property's bits, and the edit of one
// object's properties after its header: read through the stream, planned
// by the ELF layer, written here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "elf/elf_header.h"
#include "elf/program_property.h"
#include "edit/edit_context.h"
#include "support/file_stream.h"
#include "edit/object_outcome.h"

namespace hexquill {

// The object at base in stream, size bytes long, whose header reads as
// header: plans the request's property changes, writes the 4 bytes of each
// property that changes (unless the request only checks) and returns the
// outcome with its verdict settled. outcome is what the header edit left;
// pending, when not null, is the header change still to write, which is
// written only once every property is planned, so that an object whose
// marks fail is not touched at all. An object of a machine that carries
// none of the requested properties is passed over unless its header
// changes. Messages start with name.
object_outcome edit_properties(const edit_context &context, const char *name, file_stream &stream, uint64_t base,
                               uint64_t size, const elf_file_header &header, object_outcome outcome,
                               const header_plan *pending = nullptr);

// The same for the x86 feature options over the file of an executable or
// shared object: the mask of its x86 feature-1 AND property. An object that
// is not i386 or x86-64 is reported (or not, as the request says) and
// passed over.
object_outcome edit_x86_features(const edit_context &context, const char *path, file_stream &stream,
                                 const elf_file_header &header, object_outcome outcome);

// The size of the file behind the stream, which bounds the notes of the
// object it holds; nothing after a message.
std::optional<uint64_t> object_file_size(const edit_context &context, const char *name, file_stream &stream);

// An object that the requested changes do not reach, whose header was
// already as wanted: passed over when the command changes nothing but
// features or properties, else left as it was.
object_verdict unreached_verdict(const edit_request &request, object_verdict verdict);

}  // namespace hexquill
