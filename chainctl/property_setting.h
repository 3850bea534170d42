#pragma once

#include <string>

#include "chainctl/component_view.h"
#include "framework/idl/CF.h"

namespace chainctl {

// "PROPERTY=VALUE" as one element of a configure: the property found by its
// PRF name or by its id, the value typed by the PRF (a short in its range) or,
// without one, by the type of the value query answered. Throws Failure naming
// the property and why: unknown, read-only, out of range, not a number.
CF::DataType setting(const ComponentView& view, const std::string& assignment);

}  // namespace chainctl
