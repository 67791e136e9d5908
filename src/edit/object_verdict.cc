#include "edit/object_verdict.h"

namespace hexquill {

namespace {

// An object that a requested change does not reach, whose header was
// already as wanted: passed over when the command changes nothing in the
// header, else left as it was.
object_verdict unreached(const edit_request &request, object_verdict verdict)
{
  return verdict == object_verdict::unchanged && !request.policies.header_asked ? object_verdict::passed_over
                                                                               : verdict;
}

// A machine with none of the requested properties is passed over, and only
// a header that changes makes it count. A bit that has no property to go
// in is a difference a check shows; an edit that may pass it over (the x86
// feature options) leaves the object as the header edit did, or passes it
// over.
object_verdict after_properties(const property_facts &found, const edit_request &request, object_verdict verdict)
{
  bool header_changed = verdict == object_verdict::changed;
  if (found.other_machine)
    return header_changed ? object_verdict::changed : object_verdict::passed_over;
  if (found.changes || header_changed)
    return object_verdict::changed;
  if (!found.wanted)
    return object_verdict::passed_over;
  if (!found.missing)
    return verdict;
  bool absent_passes_over = request.policies.properties.absent == absent_property::passes_over;
  if (request.writes == write_policy::check_only || !absent_passes_over)
    return object_verdict::changed;
  return object_verdict::passed_over;
}

// The stack mark reaches an object that the property edit passed over as
// of another machine.
object_verdict after_stack(const stack_facts &stack, const edit_request &request, object_verdict verdict)
{
  if (!stack.reached)
    return verdict == object_verdict::unchanged && !request.policies.properties_asked ? unreached(request, verdict)
                                                                                      : verdict;
  if (stack.changes)
    return object_verdict::changed;
  return verdict == object_verdict::passed_over ? object_verdict::unchanged : verdict;
}

// The object's own verdict, before its member headers count.
object_verdict object_verdict_of(const object_facts &facts, const edit_request &request)
{
  if (facts.header == object_verdict::failed || facts.header == object_verdict::passed_over)
    return facts.header;
  if (facts.unreached)
    return unreached(request, facts.header);
  object_verdict verdict = facts.header;
  if (facts.properties)
    verdict = after_properties(*facts.properties, request, verdict);
  if (facts.stack)
    verdict = after_stack(*facts.stack, request, verdict);
  return verdict;
}

}  // namespace

// A member header that changes makes the member changed, whatever its
// object came to, unless something failed: an object passed over (not
// ELF, an input condition under --ignore-unmatched, another machine) has
// its header set all the same.
object_verdict decide_verdict(const object_facts &facts, const edit_request &request)
{
  if (facts.failed || facts.members.failed)
    return object_verdict::failed;
  object_verdict verdict = object_verdict_of(facts, request);
  if (verdict != object_verdict::failed && facts.members.changes)
    return object_verdict::changed;
  return verdict;
}

}  // namespace hexquill
