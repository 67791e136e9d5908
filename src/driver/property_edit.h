// The property edit of one object after its header, for --mark and
// --unmark and for the x86 feature options alike: read through the stream,
// planned by the ELF layer, written here. What differs between the two is
// a policy.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "edit/edit_context.h"
#include "edit/object_outcome.h"
#include "elf/elf_header.h"
#include "elf/program_property.h"
#include "support/extent.h"
#include "support/file_stream.h"

namespace hexquill {

// When the planned header bytes are written: at once, or by the caller
// once the rest of the object is planned.
enum class header_timing : unsigned char { now, later };

// What an absent property means when a bit is to be set in it.
enum class absent_property : unsigned char {
  fails,        // a message, and the object is not touched
  passes_over,  // a difference under --check, else nothing to do
};

// How a property request is carried out.
struct property_policy {
  property_request wanted;   // the bits to set and clear
  note_rules rules;
  bool executables_only;     // only ET_EXEC and ET_DYN files named on the command line
  bool header_first;         // the header is written before the notes are read
  bool names_other_machine;  // an object without the property's machine gets a message
  absent_property absent;
};

property_policy property_policy_of(const edit_request &request);

// Where the object lies (no size: the whole file, sized when needed) and
// the buffer it is read through.
struct object_in_stream {
  file_stream &stream;
  uint64_t base = 0;
  std::optional<uint64_t> size;
  std::span<unsigned char> piece;
};

// Plans the policy's property changes of the object whose header reads as
// header, writes the 4 bytes of each that changes (unless the request only
// checks) and settles the verdict of outcome, what the header edit left.
// pending, when not null, is the header change still to write, written
// once every property is planned. Messages start with name.
object_outcome edit_properties(const edit_context &context, const char *name, const object_in_stream &object,
                               const elf_file_header &header, object_outcome outcome,
                               const header_plan *pending = nullptr);

// The message for a fault met while planning the object whose header is
// given.
void report_table_fault(diag_sink &sink, const char *name, const elf_file_header &header, const table_fault &fault);

// outcome, failed.
object_outcome failed_outcome(object_outcome outcome);

// Writes planned bytes at offset in the stream; failed after a message
// that what could not be updated.
status write_planned(const edit_context &context, const char *name, file_stream &stream, uint64_t offset,
                     std::span<const unsigned char> bytes, const char *what);

// The size of the file behind the stream, which bounds the notes of the
// object it holds; nothing after a message.
std::optional<uint64_t> object_file_size(const edit_context &context, const char *name, file_stream &stream);

// An object that the requested changes do not reach, whose header was
// already as wanted: passed over when the command changes nothing but
// features or properties, else left as it was.
object_verdict unreached_verdict(const edit_request &request, object_verdict verdict);

}  // namespace hexquill
