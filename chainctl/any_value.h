#pragma once

#include <omniORB4/CORBA.h>

#include <string>

#include "framework/idl/CF.h"

// Property values as chainctl prints them, whatever their type: numbers in
// decimal, strings as they are, a struct (CF::Properties) and a struct
// sequence (a sequence of Anys) member by member, an empty value as none.
namespace chainctl {

std::string value_text(const CORBA::Any& value);
std::string value_json(const CORBA::Any& value);

// The value as a number, when it is one.
bool value_number(const CORBA::Any& value, double& number);

// The struct a value holds, or null (the Any keeps ownership).
const CF::Properties* struct_of(const CORBA::Any& value);
// The struct sequence a value holds, or null (the Any keeps ownership).
const CORBA::AnySeq* sequence_of(const CORBA::Any& value);

}  // namespace chainctl
