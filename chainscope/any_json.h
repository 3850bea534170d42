#pragma once

#include <omniORB4/CORBA.h>

#include <nlohmann/json.hpp>

namespace chainscope {

// A property value as the page shows it: numbers, booleans and strings as
// themselves; a CF::Properties (a struct property, such as a port's
// statistics) as a list of {"id", "value"}; anything else as
// {"type": its repository id}.
nlohmann::json any_to_json(const CORBA::Any& value, int depth = 0);

}  // namespace chainscope
