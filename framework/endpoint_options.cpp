/*
 * Decides from an option's name alone whether it opens a listening socket, after cutting that name
 * out of an environment entry or a configuration line.
 */
#include "framework/endpoint_options.h"

#include <algorithm>

namespace sca {

bool is_listening_endpoint(std::string_view option) {
  return option == "endPoint" || option == "endPointNoPublish";
}

bool environment_sets_listening_endpoint(std::string_view entry) {
  constexpr std::string_view kPrefix = "ORB";
  const auto equals = entry.find('=');
  if (entry.substr(0, kPrefix.size()) != kPrefix || equals == std::string_view::npos) return false;
  // The prefix holds no '=', so equals is at least 3 and the length cannot wrap.
  return is_listening_endpoint(entry.substr(kPrefix.size(), equals - kPrefix.size()));
}

bool config_line_sets_listening_endpoint(std::string_view line) {
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] == '#') return false;
  line.remove_prefix(first);
  // A line that is a bare name ends at its size, so no '=' is found after it.
  const auto name_end = std::min(line.find_first_of(" \t="), line.size());
  const auto equals = line.find_first_not_of(" \t", name_end);
  return equals != std::string_view::npos && line[equals] == '=' &&
         is_listening_endpoint(line.substr(0, name_end));
}

}  // namespace sca
