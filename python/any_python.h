#pragma once

#include <omniORB4/CORBA.h>
#include <pybind11/pybind11.h>

#include "framework/idl/CF.h"

namespace scachain {

// A property value as Python holds it: integers, floats, bools and strings as
// themselves, a struct (CF::Properties) as a dict of member id to value, a
// sequence of Anys as a list, an empty value as None, anything else as the
// name of its type. Needs the GIL.
pybind11::object any_to_python(const CORBA::Any& value, int depth = 0);

// The properties, as a dict of id to value. Needs the GIL.
pybind11::dict properties_to_python(const CF::Properties& props, int depth = 0);

}  // namespace scachain
