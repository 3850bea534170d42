#pragma once

#include <omniORB4/CORBA.h>

#include <nlohmann/json.hpp>
#include <string>

namespace sca {

// Nesting deeper than this is shown by type only.
constexpr int kDeepestAnyJson = 8;

// A property value as JSON, the one view the tools share (chainctl's text and
// --json, chainscope's page):
//   - every integer type (octet included) as an exact integer, float and
//     double as numbers (NaN and infinities as null when written), boolean
//     as itself, char as a one-character string;
//   - a string as text escaped as support/escape says, so that the JSON is
//     valid UTF-8 whatever the component sent and a printed line stays one line;
//   - a CF::Properties (a struct, such as a port's statistics) as a list of
//     {"id", "value"} in its order (ids escaped too);
//   - a sequence of Anys (a struct sequence, such as a port's connections) as
//     a list of its values;
//   - an empty Any as null;
//   - anything else, and anything nested deeper than kDeepestAnyJson, as
//     {"type": its repository id, or its kind}.
nlohmann::json any_json(const CORBA::Any& value, int depth = 0);

// The view as one line for people: null as "none", strings as they are
// (already escaped), numbers in decimal (floating point to 6 significant
// digits), a struct as "{id: value, ...}", a sequence as "[a, b]", another
// type as "(a value of type ID)".
std::string any_json_text(const nlohmann::json& view);

// The view is one struct member list, as any_json makes of a CF::Properties.
bool is_struct_view(const nlohmann::json& view);

}  // namespace sca
