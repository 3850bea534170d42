#pragma once

#include "framework/idl/CF.h"

namespace host {

// The listing lines that bitfeed and symdump write on every configure, at
// every debug level: "props length : N", then "Property id : ID" per element.
void list_properties(const CF::Properties& props);

}  // namespace host
