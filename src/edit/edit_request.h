// What the command line asked for: built once from the options, then read
// for every object. An input condition not given matches every object, and
// an output value not given leaves its field alone.
#pragma once

#include <cstdint>
#include <optional>

#include "elf/elf_header.h"
#include "elf/hardening_rules.h"
#include "elf/program_property.h"

namespace hexquill {

// An object that fails an input or class test: reported as a failure, or
// passed over without a word (--ignore-unmatched).
enum class unmatched_policy { fail, pass_over };
// Whether edits are written, only looked at (--check), or none is asked
// and each object's fields and marks are listed (--report alone).
enum class write_policy { write, check_only, inventory };
// Whether each changed object gets a line on standard output (--report, and
// always with --check).
enum class report_policy { quiet, report };
// How the report is written (--report=FORMAT): lines for people, JSON Lines,
// or one SARIF log.
enum class report_format { text, json, sarif };

// Whether archive member headers keep their dates, owners and modes, or
// get what an archiver's deterministic mode writes (--deterministic).
enum class member_header_policy { keep, deterministic };

// A header field's value from the command line, if given.
using field_value = std::optional<int32_t>;

// What an absent property means when a bit is to be set in it.
enum class absent_property : unsigned char {
  fails,        // a message, and the object is not touched
  passes_over,  // a difference under --check, else nothing to do
};

// How a property request is carried out: --mark and --unmark, or the x86
// feature options. The defaults are an empty request's.
struct property_policy {
  property_request wanted{};  // the bits to set and clear
  note_rules rules = note_rules::properties;
  bool executables_only = false;     // only ET_EXEC and ET_DYN files named on the command line
  bool names_other_machine = false;  // an object without the property's machine gets a message
  absent_property absent = absent_property::fails;

  bool operator==(const property_policy &) const = default;
};

// Which parts an object's edit plans after its header, and in what order
// it writes.
enum class object_steps : unsigned char {
  header_only,  // the header's fields alone
  features,     // the x86 feature options: the header is written first, then the notes read
  marks,        // --mark and --unmark: every part planned before anything is written
};

// The request digested once, by whoever builds it, into what each
// object's edit asks: nothing below re-derives these per object. The
// defaults are an empty request's.
struct edit_policies {
  property_policy properties;
  object_steps steps = object_steps::header_only;
  bool header_asked = false;      // an output header field was given
  bool properties_asked = false;  // --mark or --unmark names a program property bit
  bool stack_asked = false;       // --mark or --unmark execstack
  bool readings_required = false; // --require names a hardening reading
  bool objects_reached = false;   // the ELF objects are changed or listed
  // The marks, the inventory or --require read the program and section
  // headers, so each file's first block is read at once.
  bool reads_tables = false;

  bool operator==(const edit_policies &) const = default;
};

struct edit_request {
  header_change header;  // the input conditions and output values
  uint32_t enable_features = 0;
  uint32_t disable_features = 0;
  property_request properties{};
  // --mark execstack (true) or --unmark execstack (false), the later wins.
  std::optional<bool> execstack;
  member_header_policy member_headers = member_header_policy::keep;
  unmatched_policy unmatched = unmatched_policy::fail;
  write_policy writes = write_policy::write;
  report_policy reporting = report_policy::quiet;
  report_format format = report_format::text;
  // --require: the wanted value of each hardening reading asked for.
  hardening_requirements required{};
  // Set by digest_request once the options are read.
  edit_policies policies{};

  bool operator==(const edit_request &) const = default;
};

// Sets request.policies from the rest of it: once, after the options are
// read and before any file is edited.
void digest_request(edit_request &request);

// Whether files are opened for writing at all.
inline bool writes_files(const edit_request &request)
{
  return request.writes == write_policy::write;
}

// Whether --require asked for any reading.
inline bool requirements_asked(const hardening_requirements &required)
{
  for (const std::optional<std::string> &wanted : required)
    if (wanted)
      return true;
  return false;
}

// Whether an output header field was asked for.
bool header_change_requested(const edit_request &request);

// Whether any output value, feature, property or member header change was
// asked for.
bool change_requested(const edit_request &request);

// Whether anything of an ELF object was asked to change: all but
// --deterministic, which changes only member headers.
bool object_change_requested(const edit_request &request);

// Whether the run reaches the ELF objects at all: to change them, or to
// list what they carry.
inline bool objects_reached(const edit_request &request)
{
  return object_change_requested(request) || request.writes == write_policy::inventory ||
         requirements_asked(request.required);
}

// The property bits to set and clear: those of --mark and --unmark, or of
// the x86 feature options (which cannot be combined with them).
property_request requested_properties(const edit_request &request);

// Whether --mark or --unmark asked for anything of a program property.
bool property_change_requested(const edit_request &request);

// Whether --mark or --unmark asked for anything, the stack mark included.
bool mark_change_requested(const edit_request &request);

}  // namespace hexquill
