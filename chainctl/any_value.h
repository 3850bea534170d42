#pragma once

#include <omniORB4/CORBA.h>

#include <nlohmann/json.hpp>
#include <string>

#include "framework/idl/CF.h"

// Property values as chainctl prints them, whatever their type, read through
// the tools' one view of an Any (framework/any_json.h): text already escaped.
namespace chainctl {

// JSON whose members keep the order they were added in.
using Json = nlohmann::ordered_json;

std::string value_text(const CORBA::Any& value);
Json value_json(const CORBA::Any& value);

// The value as a number, when it is one.
bool value_number(const CORBA::Any& value, double& number);

// The struct a value holds, or null (the Any keeps ownership).
const CF::Properties* struct_of(const CORBA::Any& value);
// The struct sequence a value holds, or null (the Any keeps ownership).
const CORBA::AnySeq* sequence_of(const CORBA::Any& value);

}  // namespace chainctl
