#pragma once

#include <omniORB4/CORBA.h>

#include <nlohmann/json.hpp>

namespace chainscope {

// A property value as the page shows it: numbers, booleans and strings as
// themselves, an empty Any as null; a CF::Properties (a struct property, such
// as a port's statistics) as a list of {"id", "value"}; a sequence of Anys (a
// struct sequence, such as a port's connections) as a list of their values;
// anything else as {"type": its repository id}.
nlohmann::json any_to_json(const CORBA::Any& value, int depth = 0);

}  // namespace chainscope
