/*
 * Turns the options of a request into yes-or-no answers and condenses them into its policies. The
 * predicates build on one another and read the option fields, not the policies, so digest_request
 * can call them while it fills those in.
 */
#include "edit/edit_request.h"

namespace hexquill {

bool header_change_requested(const edit_request &request)
{
  const header_change &h = request.header;
  return h.output_machine || h.output_type || h.output_osabi || h.output_abiversion;
}

bool change_requested(const edit_request &request)
{
  return object_change_requested(request) || request.member_headers == member_header_policy::deterministic;
}

bool object_change_requested(const edit_request &request)
{
  return header_change_requested(request) || request.enable_features != 0 || request.disable_features != 0 ||
         mark_change_requested(request);
}

property_request requested_properties(const edit_request &request)
{
  // Once either feature mask has a bit, request.properties is left out of the result. Enabling 0x1
  // and disabling 0x2 gives {0x1, 0x2} at x86_feature_1.
  if ((request.enable_features | request.disable_features) == 0)
    return request.properties;
  property_request features{};
  features[static_cast<size_t>(property_kind::x86_feature_1)] = {request.enable_features, request.disable_features};
  return features;
}

bool property_change_requested(const edit_request &request)
{
  for (const property_masks &masks : request.properties)
    if ((masks.set | masks.clear) != 0)
      return true;
  return false;
}

bool mark_change_requested(const edit_request &request)
{
  // Tests presence, not value: --unmark execstack stores false and is still a request.
  return property_change_requested(request) || request.execstack.has_value();
}

void digest_request(edit_request &request)
{
  edit_policies &p = request.policies;
  // The branches below set only some fields, so the rest must start from their defaults.
  p = {};
  p.header_asked = header_change_requested(request);
  p.properties_asked = property_change_requested(request);
  p.stack_asked = request.execstack.has_value();
  p.readings_required = requirements_asked(request.required);
  p.objects_reached = objects_reached(request);
  // Uses the flags set just above, so it has to follow them.
  p.reads_tables = p.stack_asked || p.properties_asked || p.readings_required ||
                   request.writes == write_policy::inventory;
  if ((request.enable_features | request.disable_features) != 0) {
    // Positional, in property_policy's member order; the two trues are executables_only and
    // names_other_machine.
    p.properties = {requested_properties(request), note_rules::x86_feature_options, true, true,
                    absent_property::passes_over};
    p.steps = object_steps::features;
  } else {
    p.properties.wanted = request.properties;
    p.steps = mark_change_requested(request) ? object_steps::marks : object_steps::header_only;
  }
}

}  // namespace hexquill
