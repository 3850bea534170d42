#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace profiles {

// Where a text stops being well-formed XML, and why, in words.
struct XmlProblem {
  int line = 0;    // from 1
  int column = 0;  // from 1
  std::string what;
};

// The first well-formedness error of text, or nothing when it is well-formed.
std::optional<XmlProblem> find_xml_problem(std::string_view text);

}  // namespace profiles
