#include "edit/edit_request.h"

namespace hexquill {

header_change header_change_of(const edit_request &request)
{
  return {request.input_machine,  request.output_machine,   request.input_type,       request.output_type,
          request.input_osabi,    request.output_osabi,     request.input_abiversion, request.output_abiversion};
}

bool header_change_requested(const edit_request &request)
{
  return request.output_machine || request.output_type || request.output_osabi || request.output_abiversion;
}

bool change_requested(const edit_request &request)
{
  return header_change_requested(request) || request.enable_features != 0 || request.disable_features != 0 ||
         mark_change_requested(request);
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
  return property_change_requested(request) || request.execstack.has_value();
}

}  // namespace hexquill
