#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Just enough JSON for chainctl's --json output: values are built as text,
// members keep the order they were added in.
namespace chainctl::json {

// text as a JSON string, quoted and escaped.
std::string quoted(std::string_view text);

// An object from (key, JSON value) pairs.
std::string object(const std::vector<std::pair<std::string, std::string>>& members);

// An array of JSON values.
std::string array(const std::vector<std::string>& items);

}  // namespace chainctl::json
